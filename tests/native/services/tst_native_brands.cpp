#include "native/services/AddressCheck.h"
#include "native/services/Brands.h"
#include "tests/support/TestKit.h"

#include <QtTest>

using namespace kvr::services;

using namespace NativeBrand;

namespace {

Native::Device dev(const QString& brand, const QString& type = QStringLiteral("nvr"))
{
    Native::Device d;
    d.ip = QStringLiteral("192.168.1.64"); // default ports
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
    // (Which family a code falls in shows in the address tables below: an
    // unknown or differently written code takes the default family.)
    void picturePaths()
    {
        // Families the address tables do not tell apart: details and probes.
        QVERIFY(isHikStyle("HONEYWELL") && isDahuaStyle("PANASONIC") && isDahuaStyle("IMOU"));
        QVERIFY(usesOnvif(dev("BOSCH")) && !usesOnvif(dev("QTVUE")) && !usesOnvif(dev("CPPLUS", "nvr")));
        QCOMPARE(snapshotPath(dev("PRAMA_STQC"), 12), QStringLiteral("/pramaAPI/Streaming/channels/1201/picture"));
        QCOMPARE(snapshotPath(dev("IMOU"), 3), QStringLiteral("/cgi-bin/snapshot.cgi?channel=3"));
        QCOMPARE(snapshotPath(dev("ADVIDIA"), 2),
                 QStringLiteral("/LAPI/V1.0/Channels/2/Media/Video/Streams/ID/Snapshot"));
        QVERIFY(snapshotPath(dev("CPPLUS", "ipcamera"), 1).isEmpty());
        QCOMPARE(keyFramePath(dev("PRAMA_STQC"), 2, false),
                 QStringLiteral("/pramaAPI/Streaming/channels/202/requestKeyFrame"));
        QVERIFY(keyFramePath(dev("DAHUA"), 1, true).isEmpty());
    }

    // Every brand family's live address, exactly.
    void liveAddresses_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("sub");
        auto row = [](const char* name, const char* brand, const char* type, int channel, const char* main,
                      const char* sub, const QString& prefix = kPrefix) {
            QTest::newRow(name) << QString(brand) << QString(type) << channel << prefix + main << prefix + sub;
        };
        // clang-format off
        row("hik", "HIKVISION", "nvr", 3, "/Streaming/Channels/301", "/Streaming/Channels/302");
        row("prama-stqc", "PRAMA_STQC", "nvr", 1, "/Streaming/Channels/101", "/Streaming/Channels/102");
        row("unknown", "acme", "nvr", 2, "/Streaming/Channels/201", "/Streaming/Channels/202");
        row("dahua", "DAHUA", "nvr", 3, "/cam/realmonitor?channel=3&subtype=0", "/cam/realmonitor?channel=3&subtype=1");
        row("dahua-cam", "DAHUA", "ipcamera", 1, "/cam/realmonitor?channel=1&subtype=0", "/cam/realmonitor?channel=1&subtype=1");
        row("cpplus-nvr", "CPPLUS", "nvr", 3, "/cam/realmonitor?channel=3&subtype=0", "/cam/realmonitor?channel=3&subtype=1");
        row("cpplus-cam", "CPPLUS", "ipcamera", 3, "/video/live?channel=3&subtype=0&unicast=true&proto=Onvif", "/video/live?channel=3&subtype=1&unicast=true&proto=Onvif");
        row("honeywell", "HONEYWELL", "nvr", 4, "/4/0", "/4/1");
        row("samsung", "SAMSUNG", "nvr", 1, "/LiveChannel/0/media.smp/profile=1", "/LiveChannel/0/media.smp/profile=2");
        row("uniview", "UNIVIEW", "nvr", 5, "/unicast/c5/s0/live", "/unicast/c5/s1/live");
        row("qtvue", "QTVUE", "dvr", 2, "/?chID=2&streamType=main&linkType=tcp", "/?chID=2&streamType=sub&linkType=tcp");
        row("imou", "IMOU", "ipcamera", 4, "/cam/realmonitor?channel=1&subtype=0", "/cam/realmonitor?channel=1&subtype=1");
        row("bosch", "BOSCH", "ipcamera", 7, "/rtsp_tunnel?p=1&h26x=4&vcd=2", "/rtsp_tunnel?p=2&h26x=4&vcd=2", QStringLiteral("rtsp://admin:pw@192.168.1.64:80"));
        row("onvif", "ONVIF", "ipcamera", 1, "", "", QString());
        // clang-format on
    }
    void liveAddresses()
    {
        QFETCH(QString, brand);
        QFETCH(QString, type);
        QFETCH(int, channel);
        QTEST(liveUrl(dev(brand, type), channel, true), "main");
        QTEST(liveUrl(dev(brand, type), channel, false), "sub");
    }

    void playbackAddresses_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("main");
        QTest::addColumn<QString>("url");
        auto row = [](const char* name, const char* brand, const char* type, bool main, const char* path) {
            QTest::newRow(name) << QString(brand) << QString(type) << main << (*path ? kPrefix + path : QString());
        };
        // clang-format off
        row("hik", "HIKVISION", "nvr", true, "/ISAPI/streaming/tracks/201?starttime=20250301T081500Z&endtime=20250301T093000Z");
        row("hik-sub", "PRAMA", "nvr", false, "/ISAPI/streaming/tracks/202?starttime=20250301T081500Z&endtime=20250301T093000Z");
        row("prama-stqc", "PRAMA_STQC", "nvr", true, "/pramaAPI/streaming/tracks/201?starttime=20250301T081500Z&endtime=20250301T093000Z");
        row("dahua", "DAHUA", "nvr", false, "/cam/playback?channel=2&subtype=1&starttime=2025_03_01_08_15_00&endtime=2025_03_01_09_30_00");
        row("imou", "IMOU", "ipcamera", true, "/cam/playback?channel=2&subtype=0&starttime=2025_03_01_08_15_00&endtime=2025_03_01_09_30_00");
        row("samsung", "SAMSUNG", "nvr", false, "/PlaybackChannel/1/media.smp/start=20250301T081500&end=20250301T093000");
        row("qtvue", "QTVUE", "dvr", true, "/?chID=2&date=2025-03-01&time=08:15:00&timelen=4500&streamType=main&linkType=tcp");
        // clang-format on
        for (const char* none : {"HONEYWELL", "UNIVIEW", "ADVIDIA", "ONVIF"})
            row(none, none, "nvr", true, "");
        row("cpplus-cam", "CPPLUS", "ipcamera", true, "");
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

    void playbackEdgesAndReasons()
    {
        Native::Device bosch = dev("BOSCH", "ipcamera");
        const QDateTime from(QDate(2000, 1, 1), QTime(0, 1), Qt::LocalTime);
        QCOMPARE(playbackUrl(bosch, 3, true, from, from.addSecs(60)),
                 QStringLiteral("rtsp://admin:pw@192.168.1.64:80/rtsp_tunnel?rec=1&rnd=718&seek=60&h26x=4&vcd=2"));
        // Far-future times do not wrap; a range given backwards plays
        // nothing rather than a negative length.
        const QDateTime far(QDate(2100, 1, 1), QTime(0, 0), Qt::LocalTime);
        QVERIFY(playbackUrl(bosch, 1, true, far, far).contains(QStringLiteral("seek=3155760000&")));
        QVERIFY(playbackUrl(dev("QTVUE"), 1, true, far, far.addSecs(-60)).contains(QStringLiteral("&timelen=0&")));

        QVERIFY(playbackUnsupportedReason(dev("HONEYWELL")).contains(QStringLiteral("clock=")));
        QVERIFY(playbackUnsupportedReason(dev("UNIVIEW")).contains(QStringLiteral("No playback address")));
        const QStringList withCalendar = {"HIKVISION", "PRAMA",  "PRAMA_STQC", "HONEYWELL",
                                          "DAHUA",     "CPPLUS", "CPPLUS_STQC"};
        for (const QString& b : manufacturers())
            QCOMPARE(calendarSupported(dev(b)), withCalendar.contains(b));
        QVERIFY(!calendarSupported(dev("hikvision")));
    }

    // An IPv6 address goes in brackets wherever an address is built, kept
    // as typed in the record; a zone stays with it, percent-encoded where a
    // URL wants it, as it is for the stream player; "::1" and "[::1]" are
    // one recorder.
    void ipv6Addresses()
    {
        Native::Device d = dev("HIKVISION");
        const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
            {"::1", "http://[::1]:80", "rtsp://admin:pw@[::1]:554/Streaming/Channels/101", "[::1]:80"},
            {"[::1]", "http://[::1]:80", "rtsp://admin:pw@[::1]:554/Streaming/Channels/101", "[::1]:80"},
            {"2001:db8::10", "http://[2001:db8::10]:80", "rtsp://admin:pw@[2001:db8::10]:554/Streaming/Channels/101",
             "[2001:db8::10]:80"},
            {"fe80::1%eth0", "http://[fe80::1%25eth0]:80", "rtsp://admin:pw@[fe80::1%eth0]:554/Streaming/Channels/101",
             "[fe80::1%eth0]:80"},
            {"10.0.0.5", "http://10.0.0.5:80", "rtsp://admin:pw@10.0.0.5:554/Streaming/Channels/101", "10.0.0.5:80"},
        };
        for (const auto& [ip, base, live, shown] : rows) {
            d.ip = QString::fromLatin1(ip);
            QCOMPARE(baseUrl(d), QString::fromLatin1(base));
            QCOMPARE(liveUrl(d, 1, true), QString::fromLatin1(live));
            QCOMPARE(NativeAddress::withPort(d.ip, 80), QString::fromLatin1(shown));
            // The URL the requests are made of names the host as the record does.
            QCOMPARE(QUrl(baseUrl(d) + deviceInfoPath(d)).host(), NativeAddress::bare(d.ip));
        }
        d.ip = QStringLiteral("fe80::1%eth0");
        QVERIFY(playbackUrl(d, 1, true, QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(60))
                    .startsWith(QStringLiteral("rtsp://admin:pw@[fe80::1%eth0]:554/ISAPI/streaming/tracks/101?")));
        QCOMPARE(NativeAddress::recorderKey(QStringLiteral("[::1]"), 80), NativeAddress::recorderKey("0:0::1", 80));
        QCOMPARE(NativeAddress::recorderKey(QStringLiteral("[2001:DB8::10]"), 80),
                 NativeAddress::recorderKey("2001:db8::10", 80));
        QVERIFY(NativeAddress::recorderKey("fe80::1%eth0", 80) != NativeAddress::recorderKey("fe80::1%eth1", 80));
        QVERIFY(NativeAddress::recorderKey("::1", 80) != NativeAddress::recorderKey("::1", 8080));
    }

    // Credentials are percent-encoded; a host that is not a bare host name
    // or address gets no address at all, so the credentials never go to the
    // host hidden in it.
    void credentialsAndHosts()
    {
        Native::Device d = dev("HIKVISION");
        d.username = QStringLiteral("site admin");
        d.password = QStringLiteral("a@b:c/d é");
        QCOMPARE(liveUrl(d, 1, true),
                 QStringLiteral("rtsp://site%20admin:a%40b%3Ac%2Fd%20%C3%A9@192.168.1.64:554/Streaming/Channels/101"));
        for (const QString host :
             {"10.0.0.5/x", "evil.example@10.0.0.5", "10.0.0.5:554", "a b", "h#x", "[::1]:554", "[::1]@evil"}) {
            d.ip = host;
            const QDateTime now = QDateTime::currentDateTime();
            QVERIFY2(liveUrl(d, 1, true).isEmpty() && playbackUrl(d, 1, true, now, now).isEmpty(), qPrintable(host));
        }
        d = dev("HIKVISION");
        d.rtspPort = 70000;
        QVERIFY(liveUrl(d, 1, true).isEmpty());
    }

    void addressCheck()
    {
        for (const QString ok :
             {"192.168.1.64", "10.0.0.1", "nvr-1.site.example", "localhost", "nvr.example.", "::1", "[::1]",
              "2001:db8::10", "[2001:DB8::10]", "fe80::1%lo", "[fe80::1%eth0.5]", "::ffff:10.0.0.5"})
            QVERIFY2(NativeAddress::isValid(ok), qPrintable(ok + " -> " + NativeAddress::problem(ok)));
        const QList<QPair<QString, QString>> bad = {{"", "Enter"},
                                                    {"10.0.0.5/path", "path"},
                                                    {"user@10.0.0.5", "user name"},
                                                    {"10.0.0.5:8000", "port"},
                                                    {"10.0.0 .5", "spaces"},
                                                    {"host#frag", "path"},
                                                    {"300.1.1.1", "IPv4"},
                                                    {"10.1.7", "IPv4"},
                                                    {"0x0a.0x01", "IPv4"},
                                                    {"192.168.001.010", "leading zeros"},
                                                    {"10.1.1.09", "leading zeros"}, // two digits as well
                                                    {"-bad.example", "host name"},
                                                    {"[::1]:8000", "port"},
                                                    {"[2001:db8::10]:80", "port"},
                                                    {"nvr.lan:80", "port"},
                                                    {"2001:db8:::1", "IPv6"},
                                                    {"[::1", "IPv6"},
                                                    {"[10.0.0.5]", "IPv6"},
                                                    {"[[::1]]", "IPv6"},
                                                    {"fe80::1%", "zone"},
                                                    {"fe80::1%a*b", "zone"},
                                                    {"fe80::1%a:b", "zone"},
                                                    {"a..b", "host name"}};
        for (const auto& [host, word] : bad) {
            const QString why = NativeAddress::problem(host);
            QVERIFY2(why.contains(word), qPrintable(host + " -> " + why));
        }
    }

    // Each kind of failure has one sentence, the same or differing between
    // live and playback; none repeats the player's own text (FFmpeg's words
    // go to the log, not to a person).
    void streamErrors_data()
    {
        using F = kvr::core::PlayerFailure;
        QTest::addColumn<F>("kind");
        QTest::addColumn<QString>("live");
        QTest::addColumn<QString>("playback");
        auto same = [](const char* name, F kind, const char* text) { QTest::newRow(name) << kind << text << text; };
        QTest::newRow("4xx") << F::ClientError
                             << "The camera or recorder refused: it has no streams left. Close other views of it, "
                                "or use the Sub stream."
                             << "The recorder refused: it has no playback bandwidth or sessions left. Use fewer "
                                "cameras at once, the Sub stream, or wait a moment.";
        same("401", F::Unauthorized, "The device refused the username or password.");
        QTest::newRow("404") << F::NotFound << "The device has no stream at this address. Check the brand."
                             << "Nothing is recorded at this time (or this stream isn't recorded).";
        same("refused", F::Refused, "The RTSP port is closed on the device.");
        same("timed out", F::TimedOut, "The device did not answer in time.");
        // No route to the device says what the overview says of it, whatever
        // was played.
        same("unreachable", F::Unreachable, "No answer from 10.20.0.10.");
        same("403", F::Forbidden, "The device does not let this user watch this stream.");
        same("5xx", F::ServerError, "The device had an error. Try again in a moment.");
        same("untrusted", F::Untrusted, "The device's certificate is not trusted.");
        same("dropped", F::Dropped, "The stream kept dropping, or the camera sent no picture.");
        for (F other : {F::None, F::Other})
            same(other == F::None ? "none" : "other", other,
                 "The device's answer could not be played. Check the brand and the RTSP port.");
    }
    void streamErrors()
    {
        QFETCH(kvr::core::PlayerFailure, kind);
        QTEST(explainStreamError(kind, false, QStringLiteral("10.20.0.10")), "live");
        QTEST(explainStreamError(kind, true, QStringLiteral("10.20.0.10")), "playback");
    }

    void redactMasksEveryPassword()
    {
        // clang-format off
        const QList<QPair<const char*, const char*>> rows = {
            {"rtsp://admin:pw@192.168.1.64:554/Streaming/Channels/101", "rtsp://admin:***@192.168.1.64:554/Streaming/Channels/101"},
            {"open rtsp://:secret@10.0.0.2:554/cam failed", "open rtsp://:***@10.0.0.2:554/cam failed"},
            {"rtsp://u:p@ss/w@host:554/x", "rtsp://u:***@host:554/x"},
            {"a rtsp://x:1@h1/p and http://y:2@h2:80/q", "a rtsp://x:***@h1/p and http://y:***@h2:80/q"},
            {"rtsp://192.168.1.64:554/Streaming/Channels/101", "rtsp://192.168.1.64:554/Streaming/Channels/101"},
            {"rtsp://user@host/x", "rtsp://user@host/x"},
        };
        // clang-format on
        for (const auto& [text, redacted] : rows)
            QCOMPARE(redact(text), QString::fromUtf8(redacted));
        // Whatever a built address holds, its password never survives.
        Native::Device d = dev("DAHUA");
        d.username.clear();
        d.password = QStringLiteral("S3cr3t!@#");
        QVERIFY(!redact(liveUrl(d, 1, true)).contains(QStringLiteral("S3cr3t")));
    }
};

KVR_TEST_MAIN(TestNativeBrands)

#include "tst_native_brands.moc"
