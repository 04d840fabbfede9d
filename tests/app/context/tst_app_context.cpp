#include "app/context/AppContext.h"
#include "app/core/Settings.h"
#include "tests/support/TestKit.h"

#include <QSettings>
#include <QSignalSpy>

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
        // exists; an earlier version kept the server's address with a login.
        QSettings pre(QStringLiteral("Kavira"), settingsAppName());
        pre.setValue(QStringLiteral("serverBase"), QStringLiteral("http://bob:secret@127.0.0.1:7001"));
        pre.setValue(QStringLiteral("relayAddress"), QStringLiteral("10.0.0.5:9000"));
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
            {"  relay.lan:8600 ", "relay.lan", 8600},
            {"relay.lan:0", "relay.lan", 8565},
            {"relay.lan:-4", "relay.lan", 8565},
            {"relay.lan:99999999999", "relay.lan:99999999999", 8565}};
        for (const auto& [text, host, port] : rows) {
            ctx.applyRelaySetting(QString::fromLatin1(text));
            QCOMPARE(applied(ctx), QStringLiteral("%1 %2 %3").arg(ctx.api.baseUrl(), host).arg(port));
        }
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
        // A user name and password never reach the settings file.
        ctx.setServer(QStringLiteral("http://alice:hunter2@127.0.0.1:7004"), QString());
        QCOMPARE(Prefs::get(Prefs::kServerBase), QStringLiteral("http://127.0.0.1:7004"));
        QCOMPARE(ctx.api.baseUrl(), QStringLiteral("http://127.0.0.1:7004"));
        ctx.setServer(QStringLiteral("http://127.0.0.1:9"), QString());
    }
};

KVR_TEST_MAIN(TestAppContext)

#include "tst_app_context.moc"
