// Interval maths, session-end wording, route choice, caches and addresses.
#include "app/core/NetAddress.h"
#include "server/api/ApiPolicy.h"
#include "tests/support/TestKit.h"

using namespace ApiPolicy;

class ApiPolicyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refreshIntervals()
    {
        QCOMPARE(refreshDelayMs(0), 450000);
        QCOMPARE(refreshDelayMs(-5), 450000);
        QCOMPARE(refreshDelayMs(10), 20000);
        QCOMPARE(refreshDelayMs(20), 20000);
        QCOMPARE(refreshDelayMs(27), 20000);
        QCOMPARE(refreshDelayMs(28), 21000);
        QCOMPARE(refreshDelayMs(900), 675000);
        QCOMPARE(refreshDelayMs(60), 45000);
        // Lifetimes whose interval would overflow 32-bit milliseconds are
        // clamped to a day, never wrapped into a tiny or negative interval.
        QCOMPARE(refreshDelayMs(40LL * 86400), 86400000);
        QCOMPARE(refreshDelayMs(std::numeric_limits<int>::max()), 86400000);
        QCOMPARE(refreshDelayMs(std::numeric_limits<qint64>::max()), 86400000);
        QVERIFY(refreshDelayMs(std::numeric_limits<int>::max()) <= std::numeric_limits<int>::max());
    }

    void leaseIntervals()
    {
        QCOMPARE(leaseIntervalMs(0), 45000);
        QCOMPARE(leaseIntervalMs(3), 2000);
        QCOMPARE(leaseIntervalMs(4), 2000);
        QCOMPARE(leaseIntervalMs(5), 2500);
        QCOMPARE(leaseIntervalMs(120), 60000);
        QCOMPARE(leaseIntervalMs(std::numeric_limits<int>::max()), 3600000);
        QCOMPARE(leaseIntervalMs(std::numeric_limits<qint64>::max()), 3600000);
    }

    void readinessPauses()
    {
        QCOMPARE(readinessDelayMs(50), 300);
        QCOMPARE(readinessDelayMs(750), 750);
        QCOMPARE(readinessDelayMs(10000), 3000);
        QCOMPARE(readinessDelayMs(-1), 300);
    }

    void refreshOutcomes()
    {
        QVERIFY(refreshRefused(400));
        QVERIFY(refreshRefused(401));
        QVERIFY(refreshRefused(499));
        QVERIFY(!refreshRefused(408));
        QVERIFY(!refreshRefused(429));
        QVERIFY(!refreshRefused(500));
        QVERIFY(!refreshRefused(0));
        QVERIFY(!refreshRefused(200));
    }

    void sessionEndWording()
    {
        QVERIFY(sessionEndText(600).contains("still had 10 minutes left"));
        QVERIFY(sessionEndText(45).contains("still had 1 minute left"));
        QVERIFY(sessionEndText(61).contains("2 minutes"));
        QVERIFY(sessionEndText(60).contains("1 minute left"));
        QCOMPARE(sessionEndText(31).contains("early"), true);
        QCOMPARE(sessionEndText(30), QString("Your sign-in ran out and could not be renewed."));
        QCOMPARE(sessionEndText(0), QString("Your sign-in ran out and could not be renewed."));
        QCOMPARE(tokenSecondsLeft("abc", 1000), 0);
    }

    void startErrors()
    {
        QCOMPARE(startErrorText(0, "Error"), QString("Could not start the stream (HTTP 0)."));
        QCOMPARE(startErrorText(0, "Connection refused"), QString("Connection refused"));
        QCOMPARE(startErrorText(429, ""), QString("The server is busy opening cameras. Try again in a moment."));
        QCOMPARE(startErrorText(409, "Error"), QString("The server could not open this camera right now."));
        QCOMPARE(startErrorText(502, ""), QString("Could not start the stream (HTTP 502)."));
        QCOMPARE(startErrorText(400, "Camera is offline."), QString("Camera is offline."));
    }

    void liveKeys()
    {
        QCOMPARE(liveKey("", "5"), QString("5"));
        const QString k = liveKey("videowall", "5");
        QCOMPARE(k, QString("videowall") + QChar(0x1F) + "5");
        QCOMPARE(ownerOf(k), QString("videowall"));
        QCOMPARE(cameraOf(k), QString("5"));
        QCOMPARE(ownerOf("5"), QString());
        QCOMPARE(cameraOf("5"), QString("5"));
    }

    void cacheAges()
    {
        QVERIFY(cacheFresh(119000, true));
        QVERIFY(!cacheFresh(120000, true));
        QVERIFY(!cacheFresh(121000, true));
        QVERIFY(cacheFresh(4999, false));
        QVERIFY(!cacheFresh(5000, false));
        QVERIFY(!cacheFresh(-1, true)); // a time in the future counts as expired
    }

    void relayCandidateLists()
    {
        QCOMPARE(relayCandidates("relay.lan", 9000, "srv", "10.20.0.8"), (QList<Endpoint>{{"relay.lan", 9000}}));
        QCOMPARE(relayCandidates("", 8565, "srv", "10.20.0.8"),
                 (QList<Endpoint>{{"srv", 8565}, {"10.20.0.8", 8565}}));
        QCOMPARE(relayCandidates("", 9000, "10.20.0.8", "10.20.0.8"), (QList<Endpoint>{{"10.20.0.8", 9000}}));
        QCOMPARE(relayUnreachableText({{"a", 1}, {"b", 2}}),
                 QString("The video relay isn\u2019t reachable from here (a:1, b:2); video uses the public HLS route."));
        QCOMPARE(portFromText("abc"), 0);
        QCOMPARE(portFromText("99999999999"), 0);
        QCOMPARE(portFromText("8554"), 8554);
    }

    void routeFallsInOrder()
    {
        QCOMPARE(chooseRoute(true, true, true), Route::PublicRtsps);
        QCOMPARE(chooseRoute(true, false, true), Route::Relay);
        QCOMPARE(chooseRoute(false, true, true), Route::Relay);
        QCOMPARE(chooseRoute(true, false, false), Route::Hls);
        QCOMPARE(chooseRoute(false, false, false), Route::Hls);
    }

    void addresses()
    {
        QCOMPARE(hlsUrl(QUrl("https://srv.example:8443/base/path"), "p1"),
                 QString("https://srv.example:8443/mediamtx/hls/p1/index.m3u8"));
        QCOMPARE(publicRtspsUrl("rtsps://203.0.113.5:8322/s1", "app", "p@ss"),
                 QString("rtsps://app:p%40ss@203.0.113.5:8322/s1"));
        QCOMPARE(relayUrl("127.0.0.1", 8554, "admin", "wisp", "live"), QString("rtsp://admin:wisp@127.0.0.1:8554/live"));
        QVERIFY(sameOrigin(QUrl("http://127.0.0.1:80/a"), QUrl("http://127.0.0.1/b")));
        QVERIFY(!sameOrigin(QUrl("http://127.0.0.1:8000/a"), QUrl("http://127.0.0.1:8001/a")));
        QVERIFY(!sameOrigin(QUrl("https://a.example/a"), QUrl("http://a.example/a")));
        QVERIFY(!sameOrigin(QUrl("https://a.example/a"), QUrl("https://b.example/a")));
    }

    void privateHostsAreLiteralsOnly()
    {
        for (const char* yes : {"172.16.0.5", "172.31.255.1", "10.1.2.3", "192.168.1.1"})
            QVERIFY2(isPrivateHost(yes), yes);
        for (const char* no : {"172.15.0.1", "172.32.0.1", "172.x.0.1", "10.evil.example", "192.168.evil.example",
                               "localhost", "127.0.0.1", "::1", "10.1", "", "8.8.8.8"})
            QVERIFY2(!isPrivateHost(no), no);
    }
};

KVR_TEST_MAIN(ApiPolicyTest)
#include "tst_api_policy.moc"
