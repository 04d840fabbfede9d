#include "native/services/AddressCheck.h"
#include "native/services/Brands.h"
#include "tests/support/TestKit.h"

#include <QtTest>

using namespace NativeBrand;

namespace {

Native::Device dev(const QString &brand, const QString &type = QStringLiteral("nvr"))
{
    Native::Device d;
    d.ip = QStringLiteral("192.168.1.64");
    d.httpPort = 80;
    d.rtspPort = 554;
    d.username = QStringLiteral("admin");
    d.password = QStringLiteral("pw");
    d.manufacturer = brand;
    d.type = type;
    return d;
}

const QString kPrefix = QStringLiteral("rtsp://admin:pw@192.168.1.64:554");

} // namespace

class TestNativeBrands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void familiesAndGroups()
    {
        QCOMPARE(manufacturers().size(), 15);
        QCOMPARE(manufacturers().first(), QStringLiteral("HIKVISION"));
        QCOMPARE(manufacturers().last(), QStringLiteral("ONVIF"));
        QCOMPARE(deviceTypes(), (QStringList{"nvr", "dvr", "ipcamera", "panel"}));
        const QList<QPair<QString, int>> expected = {
            {"HIKVISION", 0}, {"PRAMA", 0}, {"PRAMA_STQC", 1}, {"HONEYWELL", 3}, {"DAHUA", 2},
            {"CPPLUS", 2}, {"CPPLUS_STQC", 2}, {"PANASONIC", 2}, {"ADVIDIA", 5}, {"UNIVIEW", 5},
            {"BOSCH", 8}, {"QTVUE", 6}, {"IMOU", 7}, {"SAMSUNG", 4}, {"ONVIF", 9},
            {"hikvision", 0}, {"", 0}, {"ACME", 0}, {"dahua", 0}};
        for (const auto &[code, fam] : expected)
            QVERIFY2(family(code) == fam, qPrintable(code));
        for (const QString &c : manufacturers()) {
            const int f = family(c);
            QCOMPARE(isHikStyle(c), f == 0 || f == 1 || f == 3);
            QCOMPARE(isDahuaStyle(c), f == 2 || f == 7);
        }
        QVERIFY(usesOnvif(dev("BOSCH")));
        QVERIFY(usesOnvif(dev("ONVIF")));
        QVERIFY(!usesOnvif(dev("QTVUE")));
        QVERIFY(usesOnvif(dev("CPPLUS", "ipcamera")));
        QVERIFY(usesOnvif(dev("CPPLUS_STQC", "ipcamera")));
        QVERIFY(!usesOnvif(dev("DAHUA", "ipcamera")));
        QVERIFY(!usesOnvif(dev("CPPLUS", "nvr")));
        QCOMPARE(isapiRoot(dev("PRAMA_STQC")), QStringLiteral("/pramaAPI"));
        QCOMPARE(isapiRoot(dev("DAHUA")), QStringLiteral("/ISAPI"));
        QCOMPARE(baseUrl(dev("DAHUA")), QStringLiteral("http://192.168.1.64:80"));
    }

    void informationAndPicturePaths()
    {
        QCOMPARE(deviceInfoPath(dev("HIKVISION")), QStringLiteral("/ISAPI/System/deviceInfo"));
        QCOMPARE(deviceInfoPath(dev("PRAMA_STQC")), QStringLiteral("/pramaAPI/System/deviceInfo"));
        QCOMPARE(deviceInfoPath(dev("HONEYWELL")), QStringLiteral("/ISAPI/System/deviceInfo"));
        QCOMPARE(deviceInfoPath(dev("IMOU")), QStringLiteral("/cgi-bin/magicBox.cgi?action=getSystemInfo"));
        QCOMPARE(deviceInfoPath(dev("CPPLUS", "ipcamera")), QStringLiteral("/onvif/device_service"));
        QCOMPARE(deviceInfoPath(dev("SAMSUNG")), QStringLiteral("/stw-cgi/system.cgi?msubmenu=deviceinfo&action=view"));
        QCOMPARE(deviceInfoPath(dev("UNIVIEW")), QStringLiteral("/LAPI/V1.0/System/DeviceInfo"));
        QCOMPARE(deviceInfoPath(dev("QTVUE")), QStringLiteral("/onvif/device_service"));
        QCOMPARE(deviceInfoPath(dev("BOSCH")), QStringLiteral("/onvif/device_service"));

        QCOMPARE(snapshotPath(dev("HIKVISION"), 1), QStringLiteral("/ISAPI/Streaming/channels/101/picture"));
        QCOMPARE(snapshotPath(dev("PRAMA_STQC"), 12), QStringLiteral("/pramaAPI/Streaming/channels/1201/picture"));
        QCOMPARE(snapshotPath(dev("DAHUA"), 3), QStringLiteral("/cgi-bin/snapshot.cgi?channel=3"));
        QCOMPARE(snapshotPath(dev("IMOU"), 3), QStringLiteral("/cgi-bin/snapshot.cgi?channel=3"));
        QCOMPARE(snapshotPath(dev("ADVIDIA"), 2), QStringLiteral("/LAPI/V1.0/Channels/2/Media/Video/Streams/ID/Snapshot"));
        QVERIFY(snapshotPath(dev("SAMSUNG"), 1).isEmpty());
        QVERIFY(snapshotPath(dev("QTVUE"), 1).isEmpty());
        QVERIFY(snapshotPath(dev("CPPLUS", "ipcamera"), 1).isEmpty());
        QVERIFY(snapshotPath(dev("ONVIF"), 1).isEmpty());

        QCOMPARE(keyFramePath(dev("HIKVISION"), 2, true), QStringLiteral("/ISAPI/Streaming/channels/201/requestKeyFrame"));
        QCOMPARE(keyFramePath(dev("PRAMA_STQC"), 2, false), QStringLiteral("/pramaAPI/Streaming/channels/202/requestKeyFrame"));
        for (const QString b : {"HONEYWELL", "DAHUA", "SAMSUNG", "BOSCH", "ONVIF", "UNIVIEW"})
            QVERIFY(keyFramePath(dev(b), 1, true).isEmpty());
    }

    // Every brand family's live address, exactly.
    void liveAddresses_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("sub");
        const QString p = kPrefix;
        QTest::newRow("hik") << "HIKVISION" << "nvr" << 3 << p + "/Streaming/Channels/301" << p + "/Streaming/Channels/302";
        QTest::newRow("prama") << "PRAMA" << "nvr" << 1 << p + "/Streaming/Channels/101" << p + "/Streaming/Channels/102";
        QTest::newRow("prama-stqc") << "PRAMA_STQC" << "nvr" << 1 << p + "/Streaming/Channels/101" << p + "/Streaming/Channels/102";
        QTest::newRow("unknown") << "acme" << "nvr" << 2 << p + "/Streaming/Channels/201" << p + "/Streaming/Channels/202";
        QTest::newRow("dahua") << "DAHUA" << "nvr" << 3 << p + "/cam/realmonitor?channel=3&subtype=0" << p + "/cam/realmonitor?channel=3&subtype=1";
        QTest::newRow("dahua-cam") << "DAHUA" << "ipcamera" << 1 << p + "/cam/realmonitor?channel=1&subtype=0" << p + "/cam/realmonitor?channel=1&subtype=1";
        QTest::newRow("cpplus-nvr") << "CPPLUS" << "nvr" << 3 << p + "/cam/realmonitor?channel=3&subtype=0" << p + "/cam/realmonitor?channel=3&subtype=1";
        QTest::newRow("cpplus-cam") << "CPPLUS" << "ipcamera" << 3 << p + "/video/live?channel=3&subtype=0&unicast=true&proto=Onvif" << p + "/video/live?channel=3&subtype=1&unicast=true&proto=Onvif";
        QTest::newRow("panasonic") << "PANASONIC" << "dvr" << 2 << p + "/cam/realmonitor?channel=2&subtype=0" << p + "/cam/realmonitor?channel=2&subtype=1";
        QTest::newRow("honeywell") << "HONEYWELL" << "nvr" << 4 << p + "/4/0" << p + "/4/1";
        QTest::newRow("samsung") << "SAMSUNG" << "nvr" << 1 << p + "/LiveChannel/0/media.smp/profile=1" << p + "/LiveChannel/0/media.smp/profile=2";
        QTest::newRow("uniview") << "UNIVIEW" << "nvr" << 5 << p + "/unicast/c5/s0/live" << p + "/unicast/c5/s1/live";
        QTest::newRow("qtvue") << "QTVUE" << "dvr" << 2 << p + "/?chID=2&streamType=main&linkType=tcp" << p + "/?chID=2&streamType=sub&linkType=tcp";
        QTest::newRow("imou") << "IMOU" << "ipcamera" << 4 << p + "/cam/realmonitor?channel=1&subtype=0" << p + "/cam/realmonitor?channel=1&subtype=1";
        const QString tunnel = QStringLiteral("rtsp://admin:pw@192.168.1.64:80");
        QTest::newRow("bosch") << "BOSCH" << "ipcamera" << 7 << tunnel + "/rtsp_tunnel?p=1&h26x=4&vcd=2" << tunnel + "/rtsp_tunnel?p=2&h26x=4&vcd=2";
        QTest::newRow("onvif") << "ONVIF" << "ipcamera" << 1 << QString() << QString();
    }
    void liveAddresses()
    {
        QFETCH(QString, brand);
        QFETCH(QString, type);
        QFETCH(int, channel);
        QFETCH(QString, main);
        QFETCH(QString, sub);
        QCOMPARE(liveUrl(dev(brand, type), channel, true), main);
        QCOMPARE(liveUrl(dev(brand, type), channel, false), sub);
    }

    void playbackAddresses_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("main");
        QTest::addColumn<QString>("url");
        const QString p = kPrefix;
        QTest::newRow("hik") << "HIKVISION" << "nvr" << true << p + "/ISAPI/streaming/tracks/201?starttime=20250301T081500Z&endtime=20250301T093000Z";
        QTest::newRow("hik-sub") << "PRAMA" << "nvr" << false << p + "/ISAPI/streaming/tracks/202?starttime=20250301T081500Z&endtime=20250301T093000Z";
        QTest::newRow("prama-stqc") << "PRAMA_STQC" << "nvr" << true << p + "/pramaAPI/streaming/tracks/201?starttime=20250301T081500Z&endtime=20250301T093000Z";
        QTest::newRow("dahua") << "DAHUA" << "nvr" << false << p + "/cam/playback?channel=2&subtype=1&starttime=2025_03_01_08_15_00&endtime=2025_03_01_09_30_00";
        QTest::newRow("imou") << "IMOU" << "ipcamera" << true << p + "/cam/playback?channel=2&subtype=0&starttime=2025_03_01_08_15_00&endtime=2025_03_01_09_30_00";
        QTest::newRow("samsung") << "SAMSUNG" << "nvr" << false << p + "/PlaybackChannel/1/media.smp/start=20250301T081500&end=20250301T093000";
        QTest::newRow("qtvue") << "QTVUE" << "dvr" << true << p + "/?chID=2&date=2025-03-01&time=08:15:00&timelen=4500&streamType=main&linkType=tcp";
        QTest::newRow("honeywell") << "HONEYWELL" << "nvr" << true << QString();
        QTest::newRow("uniview") << "UNIVIEW" << "nvr" << true << QString();
        QTest::newRow("advidia") << "ADVIDIA" << "nvr" << true << QString();
        QTest::newRow("onvif") << "ONVIF" << "ipcamera" << true << QString();
        QTest::newRow("cpplus-cam") << "CPPLUS" << "ipcamera" << true << QString();
    }
    void playbackAddresses()
    {
        QFETCH(QString, brand);
        QFETCH(QString, type);
        QFETCH(bool, main);
        QFETCH(QString, url);
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 15), Qt::LocalTime);
        const QDateTime to(QDate(2025, 3, 1), QTime(9, 30), Qt::LocalTime);
        QCOMPARE(playbackUrl(dev(brand, type), 2, main, from, to), url);
        QCOMPARE(playbackSupported(dev(brand, type)), !url.isEmpty());
    }

    void boschPlaybackSeeksFromTheYear2000()
    {
        Native::Device d = dev("BOSCH", "ipcamera");
        const QDateTime from(QDate(2000, 1, 1), QTime(0, 1), Qt::LocalTime);
        QCOMPARE(playbackUrl(d, 3, true, from, from.addSecs(60)),
                 QStringLiteral("rtsp://admin:pw@192.168.1.64:80/rtsp_tunnel?rec=1&rnd=718&seek=60&h26x=4&vcd=2"));
        // Far-future times do not wrap.
        const QDateTime far(QDate(2100, 1, 1), QTime(0, 0), Qt::LocalTime);
        QVERIFY(playbackUrl(d, 1, true, far, far).contains(QStringLiteral("seek=3155760000&")));
    }

    // A range given backwards plays nothing rather than a negative length.
    void backwardsRangeHasNoNegativeLength()
    {
        const QDateTime from(QDate(2025, 3, 1), QTime(9, 30), Qt::LocalTime);
        const QString url = playbackUrl(dev("QTVUE"), 1, true, from, from.addSecs(-60));
        QVERIFY(url.contains(QStringLiteral("&timelen=0&")));
    }

    void playbackReasonsAndCalendar()
    {
        const QString clock = QStringLiteral("This brand needs a Range: clock= header on PLAY, which the built-in player can't send yet.");
        const QString unknown = QStringLiteral("No playback address is known for this brand yet.");
        QCOMPARE(playbackUnsupportedReason(dev("HONEYWELL")), clock);
        QCOMPARE(playbackUnsupportedReason(dev("ONVIF")), clock);
        QCOMPARE(playbackUnsupportedReason(dev("CPPLUS_STQC", "ipcamera")), clock);
        QCOMPARE(playbackUnsupportedReason(dev("UNIVIEW")), unknown);
        QVERIFY(playbackSupported(dev("BOSCH")));
        const QStringList withCalendar = {"HIKVISION", "PRAMA", "PRAMA_STQC", "HONEYWELL", "DAHUA", "CPPLUS", "CPPLUS_STQC"};
        for (const QString &b : manufacturers())
            QCOMPARE(calendarSupported(dev(b)), withCalendar.contains(b));
        QVERIFY(calendarSupported(dev("CPPLUS", "ipcamera")));
        QVERIFY(!calendarSupported(dev("hikvision")));
    }

    void credentialsArePercentEncoded()
    {
        Native::Device d = dev("HIKVISION");
        d.username = QStringLiteral("site admin");
        d.password = QStringLiteral("a@b:c/d é");
        QCOMPARE(liveUrl(d, 1, true),
                 QStringLiteral("rtsp://site%20admin:a%40b%3Ac%2Fd%20%C3%A9@192.168.1.64:554/Streaming/Channels/101"));
        d.username.clear();
        d.password.clear();
        QCOMPARE(liveUrl(d, 1, true), QStringLiteral("rtsp://:@192.168.1.64:554/Streaming/Channels/101"));
        QVERIFY(!liveUrl(d, 1, true).contains(QLatin1Char(' ')));
    }

    // A host that is not a bare host name or address gets no address at all,
    // so the credentials never go to the host hidden in it.
    void badHostsGetNoStreamAddress()
    {
        for (const QString host : {"10.0.0.5/x", "evil.example@10.0.0.5", "10.0.0.5:554", "a b", "h#x"}) {
            Native::Device d = dev("HIKVISION");
            d.ip = host;
            QVERIFY2(liveUrl(d, 1, true).isEmpty(), qPrintable(host));
            QVERIFY2(playbackUrl(d, 1, true, QDateTime::currentDateTime(), QDateTime::currentDateTime()).isEmpty(), qPrintable(host));
        }
        Native::Device d = dev("HIKVISION");
        d.rtspPort = 70000;
        QVERIFY(liveUrl(d, 1, true).isEmpty());
    }

    void addressCheck()
    {
        for (const QString ok : {"192.168.1.64", "10.0.0.1", "nvr-1.site.example", "localhost", "nvr.example."})
            QVERIFY2(NativeAddress::isValid(ok), qPrintable(ok));
        const QList<QPair<QString, QString>> bad = {
            {"", "Enter"}, {"10.0.0.5/path", "path"}, {"user@10.0.0.5", "user name"},
            {"10.0.0.5:8000", "port"}, {"10.0.0 .5", "spaces"}, {"host#frag", "path"},
            {"300.1.1.1", "IPv4"}, {"10.1.7", "IPv4"}, {"0x0a.0x01", "IPv4"},
            {"192.168.001.010", "leading zeros"}, {"-bad.example", "host name"},
            {"[::1]", "port"}, {"a..b", "host name"}};
        for (const auto &[host, word] : bad) {
            const QString why = NativeAddress::problem(host);
            QVERIFY2(why.contains(word), qPrintable(host + " -> " + why));
        }
    }

    void streamErrors()
    {
        QCOMPARE(explainStreamError("RTSP 4XX client error", false), QStringLiteral("The camera or recorder refused: it has no streams left. Close other views of it, or use the Sub stream."));
        QCOMPARE(explainStreamError("453 Not Enough Bandwidth", true), QStringLiteral("The recorder refused: it has no playback bandwidth or sessions left. Use fewer cameras at once, the Sub stream, or wait a moment."));
        QCOMPARE(explainStreamError("401 Unauthorized", true), QStringLiteral("The device refused the username or password."));
        QCOMPARE(explainStreamError("Server returned 404 Not Found", false), QStringLiteral("The device has no stream at this address. Check the brand."));
        QCOMPARE(explainStreamError("Server returned 404 Not Found", true), QStringLiteral("Nothing is recorded at this time (or this stream isn't recorded)."));
        QCOMPARE(explainStreamError("Connection Refused", false), QStringLiteral("The RTSP port is closed on the device."));
        QCOMPARE(explainStreamError("Operation Timed out", true), QStringLiteral("The device did not answer in time."));
        QCOMPARE(explainStreamError("Weird Thing", true), QStringLiteral("Weird Thing"));
    }

    void redactMasksEveryPassword()
    {
        QCOMPARE(redact("rtsp://admin:pw@192.168.1.64:554/Streaming/Channels/101"),
                 QStringLiteral("rtsp://admin:***@192.168.1.64:554/Streaming/Channels/101"));
        QCOMPARE(redact("open rtsp://:secret@10.0.0.2:554/cam failed"),
                 QStringLiteral("open rtsp://:***@10.0.0.2:554/cam failed"));
        QCOMPARE(redact("rtsp://u:p@ss/w@host:554/x"), QStringLiteral("rtsp://u:***@host:554/x"));
        QCOMPARE(redact("a rtsp://x:1@h1/p and http://y:2@h2:80/q"),
                 QStringLiteral("a rtsp://x:***@h1/p and http://y:***@h2:80/q"));
        const QString plain = QStringLiteral("rtsp://192.168.1.64:554/Streaming/Channels/101");
        QCOMPARE(redact(plain), plain);
        QCOMPARE(redact("rtsp://user@host/x"), QStringLiteral("rtsp://user@host/x"));
        // Whatever a built address holds, its password never survives.
        Native::Device d = dev("DAHUA");
        d.username.clear();
        d.password = QStringLiteral("S3cr3t!@#");
        QVERIFY(!redact(liveUrl(d, 1, true)).contains(QStringLiteral("S3cr3t")));
    }
};

KVR_TEST_MAIN(TestNativeBrands)
#include "tst_native_brands.moc"
