// The rules of the sign-in window, the server dialog and the main window,
// without a window; the brand providers; the catalogue tree's filter.
#include "server/shell/BrandRegistry.h"
#include "server/shell/CatalogModel.h"
#include "server/shell/LoginRules.h"
#include "server/shell/ServerDialog.h"
#include "server/shell/ShellRules.h"
#include "tests/support/TestKit.h"

#include <QElapsedTimer>

using namespace ShellRules;

namespace {

Device device(const QString& id, const QString& site, const QString& name, int channels, bool online = true,
              bool known = true)
{
    Device d;
    d.id = id;
    d.siteId = site;
    d.name = name;
    d.online = online;
    d.onlineKnown = known;
    for (int c = 1; c <= channels; ++c)
        d.channels.append(
            {id + QStringLiteral("-c%1").arg(c), id, QStringLiteral("Cam %1").arg(c), c, true, true, false});
    return d;
}

// Two sites: "North Gate" with a four-camera recorder and a one-camera
// device, "Yard" with a recorder whose second channel is named "Loading Bay".
QList<Site> catalogue()
{
    Site north{QStringLiteral("s1"), QStringLiteral("North Gate"), false, {}};
    north.devices << device(QStringLiteral("d1"), QStringLiteral("s1"), QStringLiteral("Recorder A"), 4)
                  << device(QStringLiteral("d2"), QStringLiteral("s1"), QStringLiteral("Door cam"), 1);
    Site yard{QStringLiteral("s2"), QStringLiteral("Yard"), false, {}};
    yard.devices << device(QStringLiteral("d3"), QStringLiteral("s2"), QStringLiteral("Recorder B"), 2, false);
    yard.devices[0].channels[1].name = QStringLiteral("Loading Bay");
    return {north, yard};
}

// The filtered tree as lines: "site", "  device", "    channel".
QStringList shape(const QList<Site>& sites, const QString& query)
{
    const QSet<QString> ticked;
    CatalogModel model(ticked);
    model.setQuery(query);
    model.setSites(sites);
    QStringList out;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            QString text;
            switch (model.kindOf(i)) {
            case CatalogModel::Kind::Pending:
                text = sites.at(model.refOf(i).site).name + QStringLiteral(" (loading)");
                break;
            case CatalogModel::Kind::Empty:
                text = QStringLiteral("<empty>");
                break;
            case CatalogModel::Kind::NoMatch:
                text = QStringLiteral("<no matches>");
                break;
            default:
                text = i.data().toString();
                break;
            }
            out << QString(depth * 2, QLatin1Char(' ')) + text;
            walk(i, depth + 1);
        }
    };
    walk({}, 0);
    return out;
}

} // namespace

class TestShellRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- Brand providers ------------------------------------------------

    void healthRowsFollowTheDevicesChannels()
    {
        ImouProvider p;
        const QList<HealthRow> none = p.startHealth(device(QStringLiteral("d"), {}, QStringLiteral("X"), 0));
        QStringList keys;
        for (const HealthRow& r : none)
            keys << r.key;
        QCOMPARE(keys, QStringList({"reachable", "main", "sub", "alarm", "recording", "ptz"}));
        const QList<HealthRow> two = p.startHealth(device(QStringLiteral("d"), {}, QStringLiteral("X"), 2));
        QCOMPARE(two.size(), 8);
        QCOMPARE(two.at(1).key, QStringLiteral("ch-d-c1"));
        QCOMPARE(two.at(2).label, QStringLiteral("Cam 2"));
        for (const HealthRow& r : two) {
            QCOMPARE(r.state, int(HealthRow::Unknown));
            QCOMPARE(r.detail, QStringLiteral("Checking"));
        }
    }

    void aRefreshAnswersLaterWithNoResultForEveryRow()
    {
        ImouProvider p;
        QList<HealthRow> rows;
        bool answered = false;
        QElapsedTimer t;
        t.start();
        p.refreshHealth(device(QStringLiteral("d"), {}, QStringLiteral("X"), 3), DeviceConnection{},
                        [&](const QList<HealthRow>& r) {
                            rows = r;
                            answered = true;
                        });
        QVERIFY(!answered); // never at once
        QTRY_VERIFY(answered);
        QCOMPARE(rows.size(), 9);
        for (const HealthRow& r : rows)
            QCOMPARE(r.detail, QStringLiteral("No result"));
    }

    void lookupFallsBackToTheFirstProvider()
    {
        auto& registry = BrandRegistry::instance();
        if (registry.count() == 0) {
            QCOMPARE(registry.get(QStringLiteral("imou")), nullptr); // empty registry
            registry.add(std::make_unique<ImouProvider>());
        }
        IBrandProvider* first = registry.get(QStringLiteral("imou"));
        QVERIFY(first);
        for (const QString& brand : {QStringLiteral("hikvision"), QString(), QStringLiteral("IMOU")})
            QCOMPARE(registry.get(brand), first);
    }

    void directAddresses()
    {
        ImouProvider p;
        DeviceConnection c;
        LiveRequest live;
        live.channel = 2;
        live.mainStream = false;
        QCOMPARE(p.liveUrl(live, c), QString()); // no host
        c.host = QStringLiteral("10.0.0.5");
        c.user = QStringLiteral("admin");
        c.password = QStringLiteral("p%1w"); // no placeholder inside the account
        QCOMPARE(p.liveUrl(live, c),
                 QStringLiteral("rtsp://admin:p%1w@10.0.0.5:554/cam/realmonitor?channel=2&subtype=1"));
        PlaybackRequest rec;
        rec.channel = 1;
        rec.start = QDateTime(QDate(2025, 3, 5), QTime(8, 0));
        rec.end = QDateTime(QDate(2025, 3, 5), QTime(9, 30));
        QVERIFY(p.devicePlaybackUrl(rec, c).endsWith(
            QLatin1String("starttime=2025_03_05_08_00_00&endtime=2025_03_05_09_30_00")));
    }

    // ---- Sign-in ---------------------------------------------------------

    void answersRouteTheWindow_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("route");
        QTest::newRow("lockout beats a code step") << 1 << "Too many attempts" << int(LoginRules::LoginRoute::Lockout);
        QTest::newRow("error") << 3 << "" << int(LoginRules::LoginRoute::Error);
        QTest::newRow("mobile") << 2 << "" << int(LoginRules::LoginRoute::Mobile);
        QTest::newRow("code") << 1 << "" << int(LoginRules::LoginRoute::Code);
        QTest::newRow("signed in") << 0 << "" << int(LoginRules::LoginRoute::Session);
    }
    void answersRouteTheWindow()
    {
        QFETCH(int, step);
        QFETCH(QString, message);
        QFETCH(int, route);
        LoginStart a;
        a.step = step;
        a.message = message;
        QCOMPARE(int(LoginRules::routeOf(a)), route);
    }

    void aFailedRestoreKeepsTheSignInOnlyThroughAnOutage_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("kept");
        QTest::newRow("no kind") << int(ApiFailure::None) << "" << true;
        QTest::newRow("unreachable") << int(ApiFailure::Unreachable) << "whatever" << true;
        QTest::newRow("no answer") << int(ApiFailure::NoAnswer) << "" << true;
        QTest::newRow("server error") << int(ApiFailure::ServerError) << "" << true;
        QTest::newRow("busy") << int(ApiFailure::Throttled) << "" << true;
        QTest::newRow("refused") << int(ApiFailure::Refused) << "can't reach" << false;
        QTest::newRow("expired") << int(ApiFailure::Expired) << "" << false;
    }
    void aFailedRestoreKeepsTheSignInOnlyThroughAnOutage()
    {
        QFETCH(int, failure);
        QFETCH(QString, error);
        QFETCH(bool, kept);
        LoginStart a;
        a.failure = ApiFailure(failure);
        a.error = error;
        QCOMPARE(LoginRules::restoreFailure(a) == LoginRules::RestoreFailure::KeepRemembered, kept);
    }

    void codeErrorTexts_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("invalid, any case") << "invalid otp"
                                           << "That code is incorrect.";
        QTest::newRow("expired") << "OTP expired or not found."
                                 << "That code has expired. Resend a new one.";
        QTest::newRow("cannot verify") << "Unable to verify now"
                                       << "Unable to verify OTP right now.";
        QTest::newRow("other") << "Something else"
                               << "Something else";
        QTest::newRow("empty") << ""
                               << "That code is incorrect.";
    }
    void codeErrorTexts()
    {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QCOMPARE(LoginRules::codeErrorText(error), shown);
    }

    void countdownAndHintTexts()
    {
        QCOMPARE(LoginRules::resendCountdownText(300), QStringLiteral("Resend code in 5:00"));
        QCOMPARE(LoginRules::resendCountdownText(61), QStringLiteral("Resend code in 1:01"));
        QCOMPARE(LoginRules::resendCountdownText(9), QStringLiteral("Resend code in 0:09"));
        QCOMPARE(LoginRules::codeHint(4, QString()),
                 QStringLiteral("Enter the 4-digit code sent to your registered contact."));
        QCOMPARE(LoginRules::codeHint(6, QStringLiteral("+91 98")),
                 QStringLiteral("Enter the 6-digit code sent to +91 98."));
        QCOMPARE(LoginRules::serverLabel(QStringLiteral("https://vms.example.org:8443")),
                 QStringLiteral("Server: vms.example.org"));
    }

    void digitBoxes_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("boxes"); // joined with "|"
        QTest::addColumn<int>("focus");
        using E = LoginRules::DigitEdit;
        QTest::newRow("digit moves on") << 2 << "7" << int(E::Advance) << "" << 3;
        QTest::newRow("digit in the last box stays") << 5 << "7" << int(E::Advance) << "" << -1;
        QTest::newRow("letter is removed") << 2 << "x" << int(E::Reject) << "" << -1;
        QTest::newRow("cleared box") << 2 << "" << int(E::Nothing) << "" << -1;
        QTest::newRow("paste of six") << 3 << "123456" << int(E::Spread) << "1|2|3|4|5|6" << 5;
        QTest::newRow("second digit in a filled box") << 3 << "47" << int(E::Spread) << "4|7||||" << 1;
        QTest::newRow("longer than the boxes") << 0 << "12345678" << int(E::Spread) << "1|2|3|4|5|6" << 5;
        QTest::newRow("paste with a blank") << 0 << "123 456" << int(E::Spread) << "1|2|3|4|5|6" << 5;
        QTest::newRow("paste with a dash") << 4 << "123-456" << int(E::Spread) << "1|2|3|4|5|6" << 5;
        QTest::newRow("no digit at all") << 1 << "ab" << int(E::Reject) << "" << -1;
        QTest::newRow("other script digits") << 0 << "١٢" << int(E::Spread) << "١|٢||||" << 1;
    }
    void digitBoxes()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, action);
        QFETCH(QString, boxes);
        QFETCH(int, focus);
        const LoginRules::DigitEdit e = LoginRules::digitBoxChanged(index, text, 6);
        QCOMPARE(int(e.action), action);
        QCOMPARE(e.boxes.join(QLatin1Char('|')), boxes);
        QCOMPARE(e.focus, focus);
    }

    // ---- Server dialog ---------------------------------------------------

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("no scheme") << "10.1.2.3:9000/app?x=1"
                                   << "https://10.1.2.3:9000";
        QTest::newRow("trailing slashes") << " https://vms.example.org/// "
                                          << "https://vms.example.org";
        QTest::newRow("http kept") << "http://127.0.0.1:8480/v2#x"
                                   << "http://127.0.0.1:8480";
        QTest::newRow("ftp refused") << "ftp://files.example.org"
                                     << "";
        QTest::newRow("empty") << "   "
                               << "";
        QTest::newRow("no host") << "https://"
                                 << "";
    }
    void serverAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, canonical);
        QCOMPARE(ServerDialog::normalizeUrl(typed), canonical);
    }

    void relayCandidates_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QString>("candidates");
        QTest::newRow("host and port") << "10.0.0.9:9000"
                                       << "10.0.0.9:9000";
        QTest::newRow("host alone") << "10.0.0.9"
                                    << "10.0.0.9:8565";
        QTest::newRow("letters after the colon") << "10.0.0.9:abc"
                                                 << "10.0.0.9:abc:8565";
        QTest::newRow("leading colon") << ":9000"
                                       << ":9000:8565";
        QTest::newRow("empty: server relay first") << ""
                                                   << "vms.example.org:8322,relay.builtin:8565";
    }
    void relayCandidates()
    {
        QFETCH(QString, relay);
        QFETCH(QString, candidates);
        QStringList got;
        for (const auto& e :
             ServerRules::relayCandidates(relay, QStringLiteral("vms.example.org"), QStringLiteral("relay.builtin")))
            got << QStringLiteral("%1:%2").arg(e.first).arg(e.second);
        QCOMPARE(got.join(QLatin1Char(',')), candidates);
    }

    void videoLineNamesTheFirstReachableOrEveryCandidate()
    {
        const QList<ServerRules::Endpoint> c{{QStringLiteral("a"), 8322}, {QStringLiteral("b"), 8565}};
        bool ok = false;
        QCOMPARE(ServerRules::videoText(c, {false, true}, &ok), QStringLiteral("Video: reachable (b:8565)"));
        QVERIFY(ok);
        QCOMPARE(ServerRules::videoText(c, {false, false}, &ok),
                 QStringLiteral("Video: no direct address reachable from here (a:8322, b:8565). Video will stream over "
                                "the public HLS route instead, which is slower to start."));
        QVERIFY(!ok);
        QCOMPARE(ServerRules::styleOf(ServerRules::TestVerdict::VideoUnreachable), QStringLiteral("color: #f5c26b;"));
        QCOMPARE(ServerRules::styleOf(ServerRules::TestVerdict::AllReachable), QStringLiteral("color: #5fe0a0;"));
        QCOMPARE(ServerRules::styleOf(ServerRules::TestVerdict::ServerUnreachable), QStringLiteral("color: #ff8a8e;"));
    }

    // ---- Main window -----------------------------------------------------

    void permissions_data()
    {
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("super");
        QTest::addColumn<bool>("presets");
        QTest::addColumn<bool>("save");
        QTest::newRow("view only") << true << false << false << false << false << false;
        QTest::newRow("edit") << true << false << true << false << true << false;
        QTest::newRow("add") << true << true << false << false << true << true;
        QTest::newRow("super") << true << false << false << true << true << true;
        QTest::newRow("no view, all else") << false << true << true << true << false << false;
    }
    void permissions()
    {
        QFETCH(bool, view);
        QFETCH(bool, add);
        QFETCH(bool, edit);
        QFETCH(bool, super);
        QFETCH(bool, presets);
        QFETCH(bool, save);
        UserProfile u;
        u.canView = view;
        u.canAdd = add;
        u.canEdit = edit;
        u.superuser = super;
        QCOMPARE(vmsAllowed(u), view);
        QCOMPARE(canUsePresets(u), presets);
        QCOMPARE(canSavePresets(u), save);
    }

    void chipTexts_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("streams");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << true << 0 << ""
                              << "Relay online · 0 streams"
                              << "online" << false;
        QTest::newRow("one") << true << 1 << ""
                             << "Relay online · 1 stream"
                             << "online" << false;
        QTest::newRow("many") << true << 12 << ""
                              << "Relay online · 12 streams"
                              << "online" << false;
        QTest::newRow("offline") << false << 3 << ""
                                 << "Relay offline"
                                 << "offline" << false;
        QTest::newRow("failure") << true << 3 << "timed out"
                                 << "Status unknown"
                                 << "" << false;
        QTest::newRow("forbidden") << true << 3 << "forbidden"
                                   << ""
                                   << "" << true;
    }
    void chipTexts()
    {
        QFETCH(bool, online);
        QFETCH(int, streams);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(QString, state);
        QFETCH(bool, hidden);
        const Chip c = chipFor(online, streams, error);
        QCOMPARE(c.action == Chip::HideAndStop, hidden);
        QCOMPARE(c.text, text);
        QCOMPARE(c.state, state);
    }

    void progressAndUserTexts()
    {
        QCOMPARE(sitesProgressText(0, 3), QStringLiteral("Loading devices… 0 of 3 sites"));
        QCOMPARE(sitesProgressText(2, 3), QStringLiteral("Loading devices… 2 of 3 sites"));
        QCOMPARE(sitesProgressText(3, 3), QString());
        QCOMPARE(sitesProgressText(0, 0), QString());
        UserProfile u;
        u.username = QStringLiteral("asha.k");
        QCOMPARE(displayName(u), QStringLiteral("asha.k"));
        u.firstName = QStringLiteral("asha");
        QCOMPARE(avatarText(displayName(u)), QStringLiteral("A"));
        QCOMPARE(avatarText(QStringLiteral("z")), QStringLiteral("z"));
        QVERIFY(catalogueEmpty({}));
        QVERIFY(catalogueEmpty({Site{QStringLiteral("s"), QStringLiteral("S"), false, {}}}));
        QVERIFY(!catalogueEmpty(catalogue()));
    }

    void organisationsAreTriedOwnFirstThenBranchesThenHeadOffices()
    {
        const QList<Organisation> orgs{{QStringLiteral("1"), QStringLiteral("HQ"), true},
                                       {QStringLiteral("2"), QStringLiteral("Branch A"), false},
                                       {QStringLiteral("3"), QStringLiteral("Mine"), true},
                                       {QStringLiteral("4"), QStringLiteral("HQ 2"), true},
                                       {QStringLiteral("5"), QStringLiteral("Branch B"), false}};
        QStringList names;
        for (const Organisation& o : orderOrganisations(orgs, QStringLiteral("Mine")))
            names << o.name;
        QCOMPARE(names, QStringList({"Mine", "Branch A", "Branch B", "HQ", "HQ 2"}));
        names.clear();
        for (const Organisation& o : orderOrganisations(orgs, QStringLiteral("mine"))) // case counts
            names << o.name;
        QCOMPARE(names.first(), QStringLiteral("Branch A"));
    }

    void wallsTitleAndMarkTheirCameras()
    {
        const QList<Site> sites = catalogue();
        const Device& recorder = sites[0].devices[0];
        const Device& door = sites[0].devices[1];
        const Device& offline = sites[1].devices[0];
        const QList<WallCamera> cams = devicesWall({&door, &recorder});
        QCOMPARE(cams.size(), 5);
        QCOMPARE(cams.at(0).title, QStringLiteral("Door cam")); // one channel: the device's name
        QCOMPARE(cams.at(1).title, QStringLiteral("Recorder A · Cam 1"));
        QVERIFY(devicesWall({&offline}).at(0).offline); // the device is known offline
        Device unknown = door;
        unknown.onlineKnown = false;
        unknown.online = false;
        QVERIFY(!devicesWall({&unknown}).at(0).offline);
    }

    void customAndPresetWalls()
    {
        QList<Site> sites = catalogue();
        CatalogueLookup lookup{[&](const QString& id) -> const Channel* {
                                   for (const Site& s : sites)
                                       for (const Device& d : s.devices)
                                           for (const Channel& c : d.channels)
                                               if (c.id == id)
                                                   return &c;
                                   return nullptr;
                               },
                               [&](const QString& id) -> const Device* {
                                   for (const Site& s : sites)
                                       for (const Device& d : s.devices)
                                           if (d.id == id)
                                               return &d;
                                   return nullptr;
                               },
                               [&](const QString& id) -> const Site* {
                                   for (const Site& s : sites)
                                       if (s.id == id)
                                           return &s;
                                   return nullptr;
                               }};
        // One site: no subtitles; a channel gone from the catalogue is skipped.
        QList<WallCamera> one = customWall({"d1-c2", "gone", "d2-c1"}, lookup);
        QCOMPARE(one.size(), 2);
        QCOMPARE(one.at(0).subtitle, QString());
        // Two sites: every found camera names its site.
        QList<WallCamera> two = customWall({"d3-c2", "d1-c1"}, lookup);
        QCOMPARE(two.at(0).title, QStringLiteral("Recorder B · Loading Bay"));
        QCOMPARE(two.at(0).subtitle, QStringLiteral("Yard"));
        QCOMPARE(two.at(1).subtitle, QStringLiteral("North Gate"));
        QVERIFY(customWall({"gone"}, lookup).isEmpty());
        // A preset keeps its own names; unknown cameras keep the preset's flags.
        const QList<WallCamera> preset = presetWall({{"d1-c3", QString(), "d1", true, true},
                                                     {"d2-c1", QStringLiteral("Front"), "d2", true, true},
                                                     {"far", QStringLiteral("Elsewhere"), "x", false, true}},
                                                    lookup);
        QCOMPARE(preset.at(0).title, QStringLiteral("Recorder A · Cam 3"));
        QCOMPARE(preset.at(1).title, QStringLiteral("Front"));
        QCOMPARE(preset.at(2).title, QStringLiteral("Elsewhere"));
        QVERIFY(preset.at(2).offline);
    }

    void videoWallButtonAndSignOutQuestion()
    {
        QCOMPARE(videoWallButtonText(true, 2, QStringLiteral("server/x")), QStringLiteral("Video wall · on 2"));
        QCOMPARE(videoWallButtonText(false, 1, QStringLiteral("server/x")), QStringLiteral("Video wall · on 1"));
        QCOMPARE(videoWallButtonText(true, 2, QStringLiteral("native")), QStringLiteral("Video wall"));
        QCOMPARE(videoWallButtonText(false, 0, QStringLiteral("server/x")), QStringLiteral("Video wall"));
        QVERIFY(!signOutNeedsConfirmation(false, serverWallRunning(true, 1, QStringLiteral("native"))));
        QVERIFY(signOutNeedsConfirmation(false, serverWallRunning(true, 0, QStringLiteral("server/a"))));
        QVERIFY(signOutNeedsConfirmation(true, false));
    }

    // Which operation stops which streams.
    void streamEffects_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("wall");
        QTest::addColumn<bool>("ownerless");
        QTest::addColumn<bool>("videoWall");
        QTest::addColumn<int>("view");
        using O = Operation;
        using S = StageEffect;
        using W = WallEffect;
        using V = ViewFlag;
        auto row = [](const char* name, O o, S s, W w, bool ol, bool vw, V v) {
            QTest::newRow(name) << int(o) << int(s) << int(w) << ol << vw << int(v);
        };
        row("live", O::LiveView, S::Replaced, W::Stopped, true, false, V::Set);
        row("wall camera to stage", O::WallCameraToStage, S::Replaced, W::Stopped, true, false, V::Set);
        row("device playback", O::DevicePlayback, S::Replaced, W::Stopped, false, false, V::Set);
        row("cloud playback", O::CloudPlayback, S::Replaced, W::Stopped, false, false, V::Set);
        row("camera wall", O::CameraWall, S::Stopped, W::Replaced, true, false, V::Set);
        row("stage stopped", O::StageStopped, S::Untouched, W::Untouched, true, false, V::Cleared);
        row("wall closed", O::WallClosed, S::Untouched, W::Untouched, false, false, V::Cleared);
        row("organisation switch", O::OrganisationSwitch, S::Stopped, W::Stopped, true, true, V::Cleared);
        row("sign-out", O::SignOut, S::Stopped, W::Stopped, true, true, V::Cleared);
        row("expiry", O::SessionExpired, S::Stopped, W::Stopped, true, true, V::Cleared);
        row("minimise", O::Minimise, S::Suspended, W::Suspended, false, false, V::Unchanged);
    }
    void streamEffects()
    {
        QFETCH(int, op);
        QFETCH(int, stage);
        QFETCH(int, wall);
        QFETCH(bool, ownerless);
        QFETCH(bool, videoWall);
        QFETCH(int, view);
        const StreamEffects e = effectsOf(Operation(op));
        QCOMPARE(int(e.stage), stage);
        QCOMPARE(int(e.wall), wall);
        QCOMPARE(e.stopsStageStreams, ownerless);
        QCOMPARE(e.stopsVideoWall, videoWall);
        QCOMPARE(int(e.view), view);
    }

    // ---- Catalogue tree filter --------------------------------------------

    void searchShapesTheTree_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("tree");
        QTest::newRow("part of a site name, blanks and case ignored")
            << "  nORTH " << QStringList{"North Gate", "  Recorder A", "    Cam 1",  "    Cam 2",
                                         "    Cam 3",  "    Cam 4",    "  Door cam", "    Cam 1"};
        QTest::newRow("part of a device name") << "door" << QStringList{"North Gate", "  Door cam", "    Cam 1"};
        QTest::newRow("part of a channel name") << "bay" << QStringList{"Yard", "  Recorder B", "    Loading Bay"};
        QTest::newRow("no hit") << "zzz" << QStringList{"<no matches>"};
        QTest::newRow("ids are not searched") << "d1-c" << QStringList{"<no matches>"};
    }
    void searchShapesTheTree()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, tree);
        QCOMPARE(shape(catalogue(), query), tree);
    }

    void loadingAndEmptySites()
    {
        QList<Site> sites = catalogue();
        sites.append(Site{QStringLiteral("s3"), QStringLiteral("Depot"), true, {}});  // still loading
        sites.append(Site{QStringLiteral("s4"), QStringLiteral("Empty"), false, {}}); // never listed
        Device bare = device(QStringLiteral("d9"), QStringLiteral("s2"), QStringLiteral("Bare box"), 0);
        sites[1].devices.append(bare);
        const QStringList all = shape(sites, QString());
        QVERIFY(all.contains(QStringLiteral("Depot (loading)")));
        QVERIFY(!all.contains(QStringLiteral("Empty")));
        QVERIFY(all.contains(QStringLiteral("  Bare box"))); // listed with an empty search
        QCOMPARE(shape(sites, QStringLiteral("dep")), QStringList{"Depot (loading)"});
        QVERIFY(!shape(sites, QStringLiteral("door")).contains(QStringLiteral("Depot (loading)")));
        QVERIFY(!shape(sites, QStringLiteral("cam")).contains(QStringLiteral("  Bare box")));
        QCOMPARE(shape({}, QString()), QStringList{"<empty>"});
    }
};

KVR_TEST_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
