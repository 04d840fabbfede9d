// The rules of the sign-in window, the server dialog and the main window,
// without a window; the brand provider's rows and direct addresses.
#include "app/context/AppContext.h"
#include "server/shell/BrandRegistry.h"
#include "server/shell/LoginRules.h"
#include "server/shell/ServerDialog.h"
#include "server/shell/ShellRules.h"
#include "tests/server/shell/CatalogSamples.h"
#include "tests/support/TestKit.h"

using namespace kvr::api;
using namespace kvr::context;
using namespace kvr::view;
using namespace kvr::shell;

using namespace ShellRules;

using shelltest::sampleCatalogue;

class TestShellRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void brandRowsAndDirectAddresses()
    {
        ImouProvider p;
        QStringList keys;
        for (const HealthRow& r : p.startHealth(sampleCatalogue(1, 1, 2)[0].devices[0]))
            keys << QStringLiteral("%1 %2 %3").arg(r.key, r.detail).arg(r.state);
        QCOMPARE(
            keys,
            QStringList({"reachable Checking 0", "ch-d0-0-c0 Checking 0", "ch-d0-0-c1 Checking 0", "main Checking 0",
                         "sub Checking 0", "alarm Checking 0", "recording Checking 0", "ptz Checking 0"}));
        DeviceConnection c;
        LiveRequest live{{}, {}, 2, false};
        QCOMPARE(p.liveUrl(live, c), QString());       // no host
        c = {"10.0.0.5", 554, "admin", "p%1w", {}, 1}; // no placeholder inside the account
        QCOMPARE(p.liveUrl(live, c), "rtsp://admin:p%1w@10.0.0.5:554/cam/realmonitor?channel=2&subtype=1");
        PlaybackRequest rec{
            {}, {}, 1, QDateTime(QDate(2025, 3, 5), QTime(8, 0)), QDateTime(QDate(2025, 3, 5), QTime(9, 30))};
        QVERIFY(p.devicePlaybackUrl(rec, c).endsWith("starttime=2025_03_05_08_00_00&endtime=2025_03_05_09_30_00"));
    }

    // ---- Sign-in ---------------------------------------------------------

    void answersRouteTheWindowAndRestoreFailures()
    {
        using R = LoginRules::LoginRoute;
        const std::tuple<int, const char*, R> routes[] = {{1, "Too many attempts", R::Lockout}, // beats a code step
                                                          {3, "", R::Error},
                                                          {2, "", R::Mobile},
                                                          {1, "", R::Code},
                                                          {0, "", R::Session}};
        for (const auto& [step, message, route] : routes) {
            LoginStart a;
            a.step = step;
            a.message = QString::fromUtf8(message);
            QCOMPARE(LoginRules::routeOf(a), route);
        }
        // A failed restore keeps the remembered sign-in through an outage only,
        // whatever the wording.
        const std::pair<ApiFailure, bool> kept[] = {{ApiFailure::None, true},       {ApiFailure::Unreachable, true},
                                                    {ApiFailure::NoAnswer, true},   {ApiFailure::ServerError, true},
                                                    {ApiFailure::Throttled, true},  {ApiFailure::Refused, false},
                                                    {ApiFailure::Forbidden, false}, {ApiFailure::Expired, false}};
        for (const auto& [failure, keep] : kept) {
            LoginStart a;
            a.failure = failure;
            a.error = keep ? QString() : QStringLiteral("can't reach");
            QCOMPARE(LoginRules::restoreFailure(a) == LoginRules::RestoreFailure::KeepRemembered, keep);
        }
    }

    void codeTexts()
    {
        const std::pair<const char*, const char*> errors[] = {
            {"invalid otp", "That code is incorrect."}, // any case
            {"OTP expired or not found.", "That code has expired. Resend a new one."},
            {"Invalid OTP; OTP expired or not found", "That code is incorrect."}, // the first rule wins
            {"Unable to verify now", "Unable to verify OTP right now."},
            {"Something else", "Something else"},
            {"", "That code is incorrect."}};
        for (const auto& [error, shown] : errors) {
            QCOMPARE(LoginRules::codeErrorText(QString::fromUtf8(error)), QString::fromUtf8(shown));
            // Resend is offered exactly when the page says to resend.
            QCOMPARE(LoginRules::codeExpired(QString::fromUtf8(error)), QString::fromUtf8(shown).contains("Resend"));
        }
        QCOMPARE(QStringList({LoginRules::resendCountdownText(61), LoginRules::codeHint(4, QString()),
                              LoginRules::codeHint(6, "+91 98")}),
                 QStringList({"Resend code in 1:01", "Enter the 4-digit code sent to your registered contact.",
                              "Enter the 6-digit code sent to +91 98."}));
    }

    // The server button names the port wherever it is not the scheme's own,
    // so that two servers on one host read apart; sign-in progress names the
    // address and port it waits on.
    void serverLabelAndSignInProgress()
    {
        const std::pair<const char*, const char*> labels[] = {
            {"https://vms.example.org:8443", "Server: vms.example.org:8443"},
            {"https://vms.example.org", "Server: vms.example.org"},
            {"https://vms.example.org:443", "Server: vms.example.org"},
            {"http://127.0.0.1:80", "Server: 127.0.0.1"},
            {"http://127.0.0.1:443", "Server: 127.0.0.1:443"},
            {"http://127.0.0.1:8480", "Server: 127.0.0.1:8480"},
            {"http://[::1]:8480", "Server: [::1]:8480"},
            {"", "Server: "}};
        for (const auto& [base, shown] : labels)
            QCOMPARE(LoginRules::serverLabel(QString::fromUtf8(base)), QString::fromUtf8(shown));
        QCOMPARE((QStringList{LoginRules::signInProgressText(false, "127.0.0.1:8480", 0),
                              LoginRules::signInProgressText(false, "127.0.0.1:8480", 3),
                              LoginRules::signInProgressText(true, "vms.example.org:443", 12)}),
                 (QStringList{"Connecting to 127.0.0.1:8480", "Connecting to 127.0.0.1:8480 (3 s)",
                              "Connected to vms.example.org:443, waiting for the server to answer (12 s)"}));
    }

    // Typing, pasting and spreading over six digit boxes: "action boxes focus"
    // for a box changed from what it held to a new text.
    void digitBoxes()
    {
        const std::tuple<int, const char*, const char*> edits[] = {
            {2, "", "7"},
            {5, "", "7"},
            {2, "", "x"},
            {2, "4", ""},
            {3, "", "123456"},
            {3, "", "47"},
            {0, "", "12345678"},
            {0, "", "123 456"},
            {4, "", "123-456"},
            {1, "", "ab"},
            {0, "", "١٢"},
            // Typed into a box that holds a digit, wherever the caret stood:
            // the digit takes the place of the one it held, the focus moves on.
            {0, "9", "91"},
            {0, "9", "19"},
            {5, "9", "99"},
            {0, "9", "9x"},
            {0, "9", "x9"},
            // Pasted over it: a paste, the digit it held not counted.
            {0, "1", "123456"},
            {2, "5", "5-7"}};
        const char* actions[] = {"nothing", "typed", "reject", "spread"};
        QStringList got;
        for (const auto& [index, before, text] : edits) {
            const LoginRules::DigitEdit e =
                LoginRules::digitBoxChanged(index, QString::fromUtf8(before), QString::fromUtf8(text), 6);
            got << QStringLiteral("%1 %2 %3")
                       .arg(actions[e.action], e.action == LoginRules::DigitEdit::Spread ? e.boxes.join('|') : e.kept)
                       .arg(e.focus);
        }
        // A paste from the keyboard: the digits pasted alone; one digit is typed.
        for (const char* pasted : {"Your code: 654 321\n", "65-43", "7", " - "}) {
            const LoginRules::DigitEdit e = LoginRules::codePasted(QString::fromUtf8(pasted), 6);
            got << QStringLiteral("%1 %2 %3").arg(actions[e.action], e.boxes.join('|')).arg(e.focus);
        }
        QCOMPARE(got,
                 QStringList({"typed 7 3",
                              "typed 7 -1", // the last box keeps the focus
                              "reject  -1",
                              "nothing  -1",
                              "spread 1|2|3|4|5|6 5",
                              "spread 4|7|||| 1",     // two digits pasted into an empty box
                              "spread 1|2|3|4|5|6 5", // longer than the boxes
                              "spread 1|2|3|4|5|6 5", // a pasted code with a blank
                              "spread 1|2|3|4|5|6 5", // ... or a dash
                              "reject  -1",           // no digit at all
                              "spread ١|٢|||| 1",
                              "typed 1 1",
                              "typed 1 1",
                              "typed 9 -1",
                              "reject 9 -1",
                              "reject 9 -1",
                              "spread 1|2|3|4|5|6 5",
                              "spread 5|7|||| 1",
                              "spread 6|5|4|3|2|1 5",
                              "spread 6|5|4|3|| 3",
                              "nothing  -1",
                              "nothing  -1"}));
    }

    // ---- Server dialog ---------------------------------------------------

    void serverAddressesAndRelayCandidates()
    {
        const std::pair<const char*, const char*> urls[] = {{"10.1.2.3:9000/app?x=1", "https://10.1.2.3:9000"},
                                                            {" https://vms.example.org/// ", "https://vms.example.org"},
                                                            {"http://127.0.0.1:8480/v2#x", "http://127.0.0.1:8480"},
                                                            {"[::1]:8480", "https://[::1]:8480"},
                                                            {"http://[::1]:8480/v2", "http://[::1]:8480"},
                                                            {"ftp://files.example.org", ""},
                                                            {"   ", ""},
                                                            {"https://", ""}};
        for (const auto& [typed, canonical] : urls)
            QCOMPARE(ServerDialog::normalizeUrl(QString::fromUtf8(typed)), QString::fromUtf8(canonical));
        // A login in the address, whole or in part, is one the settings file
        // must not keep: a user name alone, a password alone, or both.
        for (const char* typed : {"https://alice:hunter2@vms.example.org", "https://alice@vms.example.org",
                                  "alice@10.1.2.3:9000", "https://:hunter2@vms.example.org"})
            QVERIFY2(ServerRules::holdsLogin(ServerDialog::normalizeUrl(QString::fromUtf8(typed))), typed);
        for (const char* typed : {"https://vms.example.org", "http://[::1]:8480", "https://vms.example.org/@x?u=a@b"})
            QVERIFY2(!ServerRules::holdsLogin(ServerDialog::normalizeUrl(QString::fromUtf8(typed))), typed);
        const std::pair<const char*, const char*> relays[] = {{"10.0.0.9:9000", "10.0.0.9:9000"},
                                                              {"10.0.0.9", "10.0.0.9:8565"},
                                                              {"10.0.0.9:abc", "10.0.0.9:abc:8565"},
                                                              {":9000", ":9000:8565"},
                                                              {"", "vms.example.org:8322,relay.builtin:8565"}};
        for (const auto& [relay, candidates] : relays) {
            QStringList got;
            for (const auto& [host, port] : ServerRules::relayCandidates(relay, "vms.example.org", "relay.builtin"))
                got << QStringLiteral("%1:%2").arg(host).arg(port);
            QCOMPARE(got.join(','), QString::fromUtf8(candidates));
        }
    }

    void videoLineNamesTheFirstReachableOrEveryCandidate()
    {
        // An IPv6 relay is written and shown in brackets, and probed without.
        const QList<ServerRules::Endpoint> v6 = ServerRules::relayCandidates("[::1]:18565", "srv", "relay.builtin");
        QCOMPARE(v6, (QList<ServerRules::Endpoint>{{"::1", 18565}}));
        bool found = false;
        QCOMPARE(ServerRules::videoText(v6, {true}, &found), "Video: reachable ([::1]:18565)");
        QCOMPARE(ServerRules::videoText(v6, {false}, &found),
                 "Video: no direct address reachable from here ([::1]:18565). Video will stream over "
                 "the public HLS route instead, which is slower to start.");
        const QList<ServerRules::Endpoint> c{{"a", 8322}, {"b", 8565}};
        bool ok = false;
        QCOMPARE(ServerRules::videoText(c, {false, true}, &ok), "Video: reachable (b:8565)");
        QVERIFY(ok);
        QCOMPARE(ServerRules::videoText(c, {false, false}, &ok),
                 "Video: no direct address reachable from here (a:8322, b:8565). Video will stream over "
                 "the public HLS route instead, which is slower to start.");
        QVERIFY(!ok);
    }

    void permissions()
    {
        const std::pair<const char*, const char*> rows[] = {
            {"1000", "100"}, {"1010", "110"}, {"1100", "111"}, {"1001", "111"}, {"0111", "000"}};
        for (const auto& [given, expected] : rows) {
            UserProfile u;
            u.canView = given[0] == '1';
            u.canAdd = given[1] == '1';
            u.canEdit = given[2] == '1';
            u.superuser = given[3] == '1';
            QCOMPARE(QStringLiteral("%1%2%3").arg(vmsAllowed(u)).arg(canUsePresets(u)).arg(canSavePresets(u)),
                     QString::fromLatin1(expected));
        }
    }

    void chipAndProgressTexts()
    {
        // The server's streams and the pictures playing here, apart: a wall
        // whose relay turns every stream away holds them all.
        auto chip = [](bool online, int streams, int playing = 0, ApiFailure failure = ApiFailure::None) {
            const Chip c = chipFor(online, streams, playing, failure);
            return c.action == Chip::HideAndStop ? QStringLiteral("hidden") : c.text + QLatin1Char('/') + c.state;
        };
        QCOMPARE(QStringList({chip(true, 1, 1), chip(true, 36), chip(false, 3), chip(true, 3, 0, ApiFailure::NoAnswer),
                              chip(true, 3, 0, ApiFailure::Refused), chip(true, 3, 0, ApiFailure::Forbidden)}),
                 QStringList({"Relay online · 1 stream · 1 playing here/online",
                              "Relay online · 36 streams · 0 playing here/online", "Relay offline/offline",
                              "Status unknown/", "Status unknown/", "hidden"}));
        QCOMPARE(sitesProgressText(2, 3) + '|' + sitesProgressText(3, 3) + '|' + sitesProgressText(0, 0),
                 "Loading devices… 2 of 3 sites||");
        UserProfile u;
        u.username = QStringLiteral("asha.k");
        const QString plain = displayName(u);
        u.firstName = QStringLiteral("asha");
        QCOMPARE(QStringList({plain, avatarText(displayName(u)), avatarText("z")}), QStringList({"asha.k", "A", "z"}));
        QCOMPARE(QList<bool>({catalogueEmpty({}), catalogueEmpty({Site{"s", "S", false, {}}}),
                              catalogueEmpty(sampleCatalogue(1)),
                              catalogueEmpty({Site{"s", "S", false, {}, DeviceList::Failed}})}),
                 QList<bool>({true, true, false, false})); // devices that could not be loaded may exist
        // Sites whose devices failed are asked for again after 15 s, then
        // after twice the wait before, never more than two minutes apart.
        QList<qint64> waits;
        for (int tries = 0; tries < 6; ++tries)
            waits << reloadDelay(tries).count();
        QCOMPARE(waits, (QList<qint64>{15000, 30000, 60000, 120000, 120000, 120000}));
        QVERIFY(!anySiteFailed(sampleCatalogue(2)) && anySiteFailed({Site{"s", "S", false, {}, DeviceList::Failed}}));
    }

    void wallsTitleAndMarkTheirCameras()
    {
        // Sites "Site 0" (Door 0-0, Door 0-1) and "Site 1" (Recorder 1-0, 1-1), channels "Camera 0" and "1".
        QList<Site> sites = sampleCatalogue(2, 2, 2);
        sites[0].devices[1].channels.resize(1); // one channel: named by its device
        sites[1].devices[0].online = false;     // known offline
        Device unknown = sites[1].devices[1];
        unknown.online = unknown.onlineKnown = false;
        auto describe = [](const QList<WallCamera>& wall) {
            QStringList out;
            for (const WallCamera& c : wall)
                out << QStringLiteral("%1/%2%3").arg(c.title, c.subtitle, c.offline ? " off" : "");
            return out;
        };
        QCOMPARE(
            describe(devicesWall({&sites[0].devices[1], &sites[0].devices[0], &sites[1].devices[0], &unknown})),
            QStringList({"Door 0-1/", "Door 0-0 · Camera 0/", "Door 0-0 · Camera 1/", "Recorder 1-0 · Camera 0/ off",
                         "Recorder 1-0 · Camera 1/ off", "Recorder 1-1 · Camera 0/", "Recorder 1-1 · Camera 1/"}));

        // Looked up in the process's catalogue, as the window does.
        AppContext& ctx = AppContext::instance();
        ctx.sites = sites;
        const CatalogueLookup lookup{[&](const QString& id) -> const Channel* { return ctx.findChannel(id); },
                                     [&](const QString& id) -> const Device* { return ctx.findDevice(id); },
                                     [&](const QString& id) -> const Site* { return ctx.findSite(id); }};
        // One site: no subtitles, a channel gone from the catalogue skipped;
        // two sites: every found camera names its site.
        QCOMPARE(describe(customWall({"d0-0-c1", "gone", "d0-1-c0"}, lookup)),
                 QStringList({"Door 0-0 · Camera 1/", "Door 0-1/"}));
        QCOMPARE(describe(customWall({"d1-0-c1", "d0-0-c0"}, lookup)),
                 QStringList({"Recorder 1-0 · Camera 1/Site 1 off", "Door 0-0 · Camera 0/Site 0"}));
        QVERIFY(customWall({"gone"}, lookup).isEmpty());
        // A preset keeps its own names; unknown cameras keep the preset's flags.
        QCOMPARE(describe(presetWall({{"d0-0-c1", "", "d0-0", true, true},
                                      {"d0-1-c0", "Front", "d0-1", true, true},
                                      {"far", "Elsewhere", "x", false, true}},
                                     lookup)),
                 QStringList({"Door 0-0 · Camera 1/", "Front/", "Elsewhere/ off"}));
        // Names alike from two recorders, as presets saved from a wall hold
        // them, are told apart by their devices; a lone one stays as it is.
        QCOMPARE(describe(presetWall({{"d0-0-c1", "Camera 1", "d0-0", true, true},
                                      {"d1-1-c1", "Camera 1", "d1-1", true, true},
                                      {"d1-1-c0", "Camera 0", "d1-1", true, true},
                                      {"far", "Camera 1", "x", true, true}},
                                     lookup)),
                 QStringList(
                     {"Door 0-0 · Camera 1/Site 0", "Recorder 1-1 · Camera 1/Site 1", "Camera 0/Site 1", "Camera 1/"}));
    }

    // A name holding right-to-left letters or a direction control is
    // isolated beside the dot and the other name; plain names stay as they are.
    void wallTitlesReadAsWritten()
    {
        QList<Site> sites = sampleCatalogue(1, 1, 2);
        Device& odd = sites[0].devices[0];
        odd.name = QStringLiteral("Odd names \u202ELTR");
        odd.channels[0].name = QStringLiteral("CON");
        QCOMPARE(cameraTitle(odd, odd.channels[0]), QStringLiteral("\u2068Odd names \u202ELTR\u2069 · CON"));
        odd.channels[1].name = QStringLiteral("\u05E9\u05E2\u05E8 1");
        QCOMPARE(cameraTitle(odd, odd.channels[1]),
                 QStringLiteral("\u2068Odd names \u202ELTR\u2069 · \u2068\u05E9\u05E2\u05E8 1\u2069"));
        // Arabic letters as Hebrew ones: the dot and what follows read as written.
        odd.name = QStringLiteral("\u0627\u0644\u0628\u0648\u0627\u0628\u0629 2");
        QCOMPARE(cameraTitle(odd, odd.channels[0]),
                 QStringLiteral("\u2068\u0627\u0644\u0628\u0648\u0627\u0628\u0629 2\u2069 · CON"));
        odd.name = QStringLiteral("Door");
        QCOMPARE(cameraTitle(odd, odd.channels[0]), QStringLiteral("Door · CON"));
    }

    void videoWallButtonAndSignOutQuestion()
    {
        QCOMPARE(QStringList({videoWallButtonText(false, 1, "server/x"), videoWallButtonText(true, 2, "native"),
                              videoWallButtonText(false, 0, "server/x")}),
                 QStringList({"Video wall · on 1", "Video wall", "Video wall"}));
        QCOMPARE(QList<bool>({signOutNeedsConfirmation(false, serverWallRunning(true, 1, "native")),
                              signOutNeedsConfirmation(false, serverWallRunning(true, 0, "server/a")),
                              signOutNeedsConfirmation(true, false)}),
                 QList<bool>({false, true, true}));
    }

    // Which operation stops which streams: "stage wall ownerless videowall view".
    void streamEffects()
    {
        QStringList got;
        for (int op = int(Operation::LiveView); op <= int(Operation::Minimise); ++op) {
            const StreamEffects e = effectsOf(Operation(op));
            got << QString::asprintf("%d %d %d %d %d", int(e.stage), int(e.wall), int(e.stopsStageStreams),
                                     int(e.stopsVideoWall), int(e.view));
        }
        // Untouched 0, Replaced 1, Stopped 2, Suspended 3; view Unchanged 0, Set 1, Cleared 2.
        QCOMPARE(got,
                 QStringList({"1 2 1 0 1",    // live
                              "1 2 1 0 1",    // wall camera to stage
                              "1 2 0 0 1",    // device playback
                              "1 2 0 0 1",    // cloud playback
                              "2 2 1 0 2",    // a device opened from the catalogue
                              "2 1 1 0 1",    // camera wall
                              "0 0 1 0 2",    // stage stopped
                              "0 0 0 0 2",    // wall closed
                              "2 2 1 1 2",    // organisation switch
                              "2 2 1 1 2",    // sign-out
                              "2 2 1 1 2",    // expiry
                              "3 3 0 0 0"})); // minimise
    }
};

KVR_TEST_MAIN(TestShellRules)

#include "tst_shell_rules.moc"
