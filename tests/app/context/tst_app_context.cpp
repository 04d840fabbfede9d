#include "app/context/AppContext.h"
#include "app/core/Settings.h"
#include "tests/support/TestKit.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <optional>
#include <tuple>
#include <utility>

using namespace kvr::core;
using namespace kvr::api;
using namespace kvr::context;

// Run twice by CTest: once as every suite runs (KVR_API_BASE set by the test
// kit) and once with KVR_CTX_VARIANT=savedBase, where KVR_API_BASE is unset
// so that the saved server applies at start.
class TestAppContext : public QObject {
    Q_OBJECT

    bool savedBaseVariant() const { return qgetenv("KVR_CTX_VARIANT") == "savedBase"; }

    // The server client's configuration: base address, relay host and port.
    static QString applied(const AppContext& ctx)
    {
        return QStringLiteral("%1 %2 %3")
            .arg(ctx.api.baseUrl(), ctx.api.configuredRelayHost())
            .arg(ctx.api.configuredRelayPort());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings a previous run left behind, written before the context
        // exists; an earlier version kept the server's and the relay's
        // addresses with a login.
        QSettings pre(QStringLiteral("Kavira"), settingsAppName());
        pre.setValue(QStringLiteral("serverBase"), QStringLiteral("http://bob:secret@127.0.0.1:7001"));
        pre.setValue(QStringLiteral("relayAddress"), QStringLiteral("ops:hunter3@10.0.0.5:9000"));
        pre.setValue(QStringLiteral("spaSecret"), QStringLiteral("saved-secret"));
        pre.sync();
        if (savedBaseVariant())
            qunsetenv("KVR_API_BASE");
        qputenv("KVR_SPA_SECRET", "env-secret");
    }

    void constructionAppliesSavedSettingsAndParsesTheRelay()
    {
        AppContext& ctx = AppContext::instance();
        // The environment's server wins over the saved one; the saved secret
        // wins over KVR_SPA_SECRET.
        QCOMPARE(applied(ctx),
                 savedBaseVariant() ? QStringLiteral("http://127.0.0.1:7001 10.0.0.5 9000")
                                    : QStringLiteral("http://127.0.0.1:9 10.0.0.5 9000"));
        QCOMPARE(ctx.api.spaSecret(), QStringLiteral("saved-secret"));
        QCOMPARE(Prefs::get(Prefs::kServerBase), QStringLiteral("http://127.0.0.1:7001")); // the login dropped
        QCOMPARE(Prefs::get(Prefs::kRelayAddress), QStringLiteral("10.0.0.5:9000"));       // here too
        QVERIFY(ctx.relayAddress() == QStringLiteral("10.0.0.5:9000") && !ctx.viewActive);

        // The last colon splits off a port when what follows is a whole 32-bit
        // number; a port not above 0 is the default.
        const QList<std::tuple<const char*, const char*, int>> rows{
            {"10.0.0.5:9000", "10.0.0.5", 9000},
            {"10.0.0.5", "10.0.0.5", 8565},
            {"10.0.0.5:abc", "10.0.0.5:abc", 8565},
            {":9000", ":9000", 8565},
            {"   ", "", 8565},
            {"fe80::1", "fe80:", 1},
            // An IPv6 address with a port is written in brackets, which it
            // loses; without a port it may be too.
            {"[::1]:18565", "::1", 18565},
            {" [2001:db8::10] ", "2001:db8::10", 8565},
            {"[fe80::1%eth0]:9000", "fe80::1%eth0", 9000},
            {"[::1]:abc", "[::1]:abc", 8565},
            {"  relay.lan:8600 ", "relay.lan", 8600},
            {"relay.lan:0", "relay.lan", 8565},
            {"relay.lan:-4", "relay.lan", 8565},
            {"relay.lan:99999999999", "relay.lan:99999999999", 8565}};
        for (const auto& [text, host, port] : rows) {
            ctx.applyRelaySetting(QString::fromLatin1(text));
            QCOMPARE(applied(ctx), QStringLiteral("%1 %2 %3").arg(ctx.api.baseUrl(), host).arg(port));
        }
    }

    // Ids that repeat across sites: a device's channel is its own, and of
    // two devices of one id the one that holds the channel is found; other
    // look-ups take the first of the id.
    void lookUpsWhereIdsRepeat()
    {
        AppContext& ctx = AppContext::instance();
        const auto channel = [](const char* id, const char* device, const char* name) {
            Channel c;
            c.id = QString::fromLatin1(id);
            c.deviceId = QString::fromLatin1(device);
            c.name = QString::fromLatin1(name);
            return c;
        };
        const auto device = [](const char* id, const char* name, const QList<Channel>& channels) {
            Device d;
            d.id = QString::fromLatin1(id);
            d.name = QString::fromLatin1(name);
            d.channels = channels;
            return d;
        };
        Site a;
        a.id = QStringLiteral("A");
        a.devices = {device("d1", "North", {channel("c1", "d1", "Gate")}), device("d3", "Shed", {})};
        Site b;
        b.id = QStringLiteral("B");
        b.devices = {device("d2", "South", {channel("c1", "d2", "Gate (twin)")}),
                     device("d3", "Shed (twin)", {channel("c2", "d3", "Door")})};
        const QList<Site> saved = std::exchange(ctx.sites, {a, b});
        QCOMPARE(ctx.findChannel("d2", "c1")->name, QStringLiteral("Gate (twin)"));
        QCOMPARE(ctx.findChannel("d1", "c1")->name, QStringLiteral("Gate"));
        QCOMPARE(ctx.findChannel("gone", "c1")->name, QStringLiteral("Gate"));
        QCOMPARE(ctx.findDevice("d3", "c2")->name, QStringLiteral("Shed (twin)"));
        QCOMPARE(ctx.findDevice("d3", QString())->name, QStringLiteral("Shed"));
        QVERIFY(!ctx.findChannel("d1", "c9"));
        ctx.sites = saved;
    }

    // A relay written "[::1]:port" is probed at ::1 and found there.
    void bracketedRelayIsReached()
    {
        QTcpServer relay;
        if (!relay.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("This machine has no IPv6 loopback (::1 does not take a listener): the IPv6 relay case needs one.");
        AppContext& ctx = AppContext::instance();
        const QByteArray envHost = qgetenv("KVR_RTSP_HOST");
        qunsetenv("KVR_RTSP_HOST");
        ctx.setRelayAddress(QStringLiteral("[::1]:%1").arg(relay.serverPort()));
        std::optional<std::tuple<QString, int, QString>> found;
        ctx.api.resolveRelay(
            [&found](const QString& host, int port, const QString& error) { found.emplace(host, port, error); });
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 20000);
        qputenv("KVR_RTSP_HOST", envHost);
        QCOMPARE(*found, std::make_tuple(QStringLiteral("::1"), int(relay.serverPort()), QString()));
        ctx.setRelayAddress(QString());
    }

    void setServerStoresOrRemoves()
    {
        AppContext& ctx = AppContext::instance();
        QSignalSpy changed(&ctx, &AppContext::serverChanged);

        // Saved and applied at once, even with KVR_API_BASE set.
        ctx.setServer(QStringLiteral("http://127.0.0.1:7002"), QStringLiteral(" 10.1.2.3:8600 "));
        QCOMPARE(ctx.settings.value(QStringLiteral("serverBase")).toString() + ' ' + ctx.relayAddress(),
                 QStringLiteral("http://127.0.0.1:7002 10.1.2.3:8600"));
        QCOMPARE(applied(ctx), QStringLiteral("http://127.0.0.1:7002 10.1.2.3 8600"));
        ctx.setServer(QStringLiteral("http://127.0.0.1:7002"), QStringLiteral("10.1.2.3:8600"));
        QCOMPARE(changed.count(), 1); // same base: no second signal
        // The built-in server and a blank relay are removed, in both stores.
        ctx.setServer(ApiClient::defaultBaseUrl(), QStringLiteral("   "));
        QVERIFY(!NativeMode::prefs().contains(QStringLiteral("serverBase"))
                && !ctx.settings.contains(QStringLiteral("relayAddress")));
        QCOMPARE(applied(ctx), ApiClient::defaultBaseUrl() + QStringLiteral("  8565"));
        QCOMPARE(changed.count(), 2);
        ctx.setServer(QStringLiteral("http://127.0.0.1:9"), QString());
        // A user name and password never reach the settings file, nor does
        // either of them alone.
        for (const char* login : {"alice:hunter2@", "alice@", ":hunter2@"}) {
            ctx.setServer(QStringLiteral("http://") + QLatin1String(login) + QStringLiteral("127.0.0.1:7004"),
                          QString());
            QCOMPARE(Prefs::get(Prefs::kServerBase), QStringLiteral("http://127.0.0.1:7004"));
            QCOMPARE(ctx.api.baseUrl(), QStringLiteral("http://127.0.0.1:7004"));
            ctx.setServer(QStringLiteral("http://127.0.0.1:9"), QString());
        }
        // Nor through the relay's address.
        ctx.setServer(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("rtsp://alice:hunter2@10.1.2.3:8600"));
        QCOMPARE(ctx.relayAddress() + ' ' + applied(ctx),
                 QStringLiteral("10.1.2.3:8600 http://127.0.0.1:9 10.1.2.3 8600"));
        ctx.setServer(QStringLiteral("http://127.0.0.1:9"), QString());
    }
};

KVR_TEST_MAIN(TestAppContext)

#include "tst_app_context.moc"
