#include "native/services/AddressCheck.h"
#include "native/services/DeviceDetails.h"
#include "native/services/DigestAuth.h"
#include "native/services/NativeHttp.h"
#include "native/services/Tunables.h"
#include "tests/fixtures/devices/FakeDevice.h"
#include "tests/native/services/NativeTestKit.h"
#include "tests/support/TestKit.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <new>

#include <zlib.h>

using namespace kvr::services;

using kvrtest::FakeDevice;
using NativeHttp::Response;
using nativetest::deviceFor;
using Fault = FakeDevice::Fault;
using namespace std::chrono_literals;

namespace {

// One GET, waited for.
Response get(const Native::Device& d, const QString& path, NativeHttp::Auth auth = NativeHttp::None,
             std::chrono::milliseconds timeout = 8s, NativeHttp::BodyLimit limit = NativeHttp::BodyLimit::Answer)
{
    nativetest::Catch<Response> c;
    NativeHttp::get(d, path, auth, c.cb(), timeout, limit);
    c.wait();
    return c.value.value_or(Response{});
}

// What each request the fake got carried: "-" no login, "B" Basic, else
// the nonce count of its Digest answer in decimal.
QStringList loginsSent(const FakeDevice& fake)
{
    QStringList out;
    for (const kvrtest::FakeRequest& r : fake.requests()) {
        const QByteArray a = r.headers.value("authorization");
        const qsizetype nc = a.indexOf("nc=");
        out << (a.isEmpty()                  ? QStringLiteral("-")
                    : a.startsWith("Basic ") ? QStringLiteral("B")
                                             : QString::number(a.mid(nc + 3, 8).toUInt(nullptr, 16)));
    }
    return out;
}

// The answers of a fan-out in one line: status of each, in path order.
QString statuses(const QList<Response>& answers)
{
    QStringList out;
    for (const Response& r : answers)
        out << QString::number(r.status);
    return out.join(QLatin1Char(' '));
}

QList<Response> getAll(const Native::Device& d, const QStringList& paths)
{
    nativetest::Catch<QList<Response>> c;
    NativeHttp::getAll(d, paths, NativeHttp::Digest, c.cb(), 8s);
    c.wait();
    return c.value.value_or(QList<Response>{});
}

// The data compressed: windowBits 31 gzip, 15 zlib, -15 bare deflate.
QByteArray deflated(const QByteArray& data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Starts a fake ISAPI device that asks for no login.
bool startFake(FakeDevice& fake)
{
    fake.login = FakeDevice::Login::None;
    return fake.start();
}

} // namespace

Q_DECLARE_METATYPE(Native::Failure)

class TestNativeHttp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Login modes against a device that wants Digest (a good Digest login,
    // and devices offering Digest and Basic together: the probe suite).
    void loginModesAgainstDigest()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(fake.start());
        const QString path = QStringLiteral("/ISAPI/System/deviceInfo");

        // No login: the challenge is reported, not answered.
        const Response r = get(deviceFor(fake), path, NativeHttp::None);
        QCOMPARE(r.status, 401);
        QVERIFY(r.wwwAuthenticate.toLower().contains("digest"));
        QCOMPARE(fake.requestCount(), 1);

        // A wrong password answers that challenge at once; the 401 ends it.
        const Native::Device wrongLogin = deviceFor(fake, QStringLiteral("HIKVISION"), QStringLiteral("nope"));
        fake.clearLog();
        nativetest::Catch<Response> wrong;
        NativeHttp::get(wrongLogin, path, NativeHttp::Digest, wrong.cb(), 8000ms);
        QVERIFY(wrong.wait());
        QCOMPARE(wrong->status, 401);
        QVERIFY(wrong->error.isEmpty());
        QTest::qWait(50);
        QCOMPARE(wrong.calls, 1);
        QCOMPARE(fake.requestCount(), 1);
        // The refused challenge is not kept: the next try is refused bare,
        // then answered once.
        fake.clearLog();
        QCOMPARE(get(wrongLogin, path, NativeHttp::Digest).status, 401);
        QCOMPARE(fake.requestCount(), 2);
        QVERIFY(!fake.requests().first().hasCredentials());

        // A device that wants Basic: mode 2 answers whatever scheme it asks.
        fake.login = FakeDevice::Login::Basic;
        fake.clearLog();
        QCOMPARE(get(deviceFor(fake), QStringLiteral("/ISAPI/System/time"), NativeHttp::Basic).status, 200);
        QCOMPARE(fake.requestCount(), 1);
        QCOMPARE(get(deviceFor(fake), QStringLiteral("/ISAPI/System/time"), NativeHttp::Digest).status, 200);
    }

    // The device's Digest challenge is kept between requests: answered at
    // once with the nonce count going up, until the device refuses it.
    void digestChallengeIsKept()
    {
        FakeDevice fake(FakeDevice::Kind::Onvif);
        QVERIFY(fake.start());
        const Native::Device d = deviceFor(fake, QStringLiteral("ONVIF"));
        const QString path = QStringLiteral("/onvif/device_service");
        auto post = [&] {
            nativetest::Catch<Response> c;
            NativeHttp::post(d, path, "<GetDeviceInformation/>", "application/soap+xml", NativeHttp::Digest, c.cb(),
                             8000ms);
            c.wait();
            return c.value.value_or(Response{}).status;
        };
        // The schemes and nonce counts the device was sent ("-" none).
        auto sent = [&fake] {
            QStringList out;
            for (const kvrtest::FakeRequest& r : fake.requests()) {
                const QByteArray a = r.headers.value("authorization");
                const qsizetype nc = a.indexOf("nc=");
                out << (a.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(a.mid(nc + 3, 8)));
            }
            return out;
        };

        // First: refused bare, then answered. Then answered at once, GET or
        // POST alike (the answer covers the method and the target).
        QCOMPARE(get(d, path, NativeHttp::Digest).status, 200);
        QCOMPARE(get(d, path + QStringLiteral("?x=1&y=%20"), NativeHttp::Digest).status, 200);
        QCOMPARE(post(), 200);
        QCOMPARE(sent(), QStringList({"-", "00000001", "00000002", "00000003"}));
        QCOMPARE(fake.servedCount(), 3);
        // The answer to a 2xx still names the challenge it answered.
        QVERIFY(get(d, path, NativeHttp::Digest).wwwAuthenticate.contains("nonce="));

        // The nonce went stale: refused with a fresh challenge saying so,
        // which is answered at once, counted anew.
        fake.clearLog();
        fake.expireNonces();
        QCOMPARE(post(), 200);
        QCOMPARE(sent(), QStringList({"00000005", "00000001"}));
        QCOMPARE(fake.staleRefusals(), 1);
        // The device restarted and forgot its nonces, with no word of
        // staleness: a refusal of a nonce it accepted before is no wrong
        // password, and its fresh challenge is answered.
        fake.clearLog();
        fake.forgetNonces();
        QCOMPARE(get(d, path, NativeHttp::Digest).status, 200);
        QCOMPARE(sent(), QStringList({"00000002", "00000001"}));

        // Another device on another port has its own challenge.
        FakeDevice other(FakeDevice::Kind::Onvif);
        QVERIFY(other.start());
        QCOMPARE(get(deviceFor(other, QStringLiteral("ONVIF")), path, NativeHttp::Digest).status, 200);
        QCOMPARE(other.requestCount(), 2);
    }

    // Requests sent together travel on connections of their own and may
    // arrive out of order; the fake, like strict recorders, refuses a nonce
    // count not above the last it saw. Answers to the kept challenge reach
    // it in the order of their counts, none is lost, and a device that knew
    // nothing yet is asked bare once, not once per request.
    void digestAnswersReachTheDeviceInOrder()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        fake.login = FakeDevice::Login::Digest;
        QVERIFY(fake.start());
        const Native::Device d = deviceFor(fake);
        QStringList paths;
        for (const char* p :
             {"/System/time", "/ContentMgmt/Storage", "/ContentMgmt/InputProxy/channels/status",
              "/ContentMgmt/InputProxy/channels", "/System/Video/inputs/channels", "/System/deviceInfo"})
            paths << QStringLiteral("/ISAPI") + QLatin1String(p);
        // Rounds as sweeps bring them: the first one learns the challenge.
        QStringList expected = {"-"};
        int count = 0;
        for (int round = 0; round < 8; ++round) {
            QCOMPARE(statuses(getAll(d, paths)), QStringLiteral("200 200 200 200 200 200"));
            for (int i = 0; i < paths.size(); ++i)
                expected << QString::number(++count);
        }
        QCOMPARE(loginsSent(fake), expected);
        QCOMPARE(fake.countRefusals(), 0);
        QCOMPARE(fake.servedCount(), 8 * int(paths.size()));

        // The device restarts and forgets its nonce: the first answer to it
        // is refused, which is no wrong password since the nonce had been
        // accepted; the refusal's challenge is answered, and the others wait
        // for it and answer it in turn. Nothing is lost, nothing asked bare.
        fake.clearLog();
        fake.forgetNonces();
        QCOMPARE(statuses(getAll(d, paths)), QStringLiteral("200 200 200 200 200 200"));
        QCOMPARE(loginsSent(fake), QStringList({QString::number(count + 1), "1", "2", "3", "4", "5", "6"}));

        // A wrong password is still tried once per request and refused.
        fake.clearLog();
        const QList<Response> wrong =
            getAll(deviceFor(fake, QStringLiteral("HIKVISION"), QStringLiteral("nope")), paths.mid(0, 2));
        QCOMPARE(statuses(wrong), QStringLiteral("401 401"));
        QCOMPARE(wrong.first().failure, Native::Failure::LoginRefused);
        QVERIFY(fake.requestCount() <= 4);
    }

    // A device that asks for Basic alone is answered with Basic directly
    // once it has asked, as a Digest device is with its kept challenge.
    void basicIsAnsweredOnceAsked()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        fake.login = FakeDevice::Login::Basic;
        QVERIFY(fake.start());
        const Native::Device d = deviceFor(fake);
        const QStringList paths = {QStringLiteral("/ISAPI/System/time"), QStringLiteral("/ISAPI/ContentMgmt/Storage"),
                                   QStringLiteral("/ISAPI/System/deviceInfo")};
        QCOMPARE(statuses(getAll(d, paths)), QStringLiteral("200 200 200"));
        QCOMPARE(get(d, paths.first(), NativeHttp::Digest).status, 200);
        QCOMPARE(loginsSent(fake), QStringList({"-", "B", "B", "B", "B"}));

        // A wrong password sent that way is refused once, and not kept.
        fake.clearLog();
        const Native::Device wrong = deviceFor(fake, QStringLiteral("HIKVISION"), QStringLiteral("nope"));
        QCOMPARE(get(wrong, paths.first(), NativeHttp::Digest).status, 401);
        QCOMPARE(loginsSent(fake), QStringList({"B"}));
        // The device moves to Digest: the Basic answer is refused with a
        // Digest challenge, which is answered.
        fake.clearLog();
        fake.login = FakeDevice::Login::Basic;
        QCOMPARE(get(d, paths.first(), NativeHttp::Digest).status, 200);
        fake.login = FakeDevice::Login::Digest;
        QCOMPARE(get(d, paths.first(), NativeHttp::Digest).status, 200);
        QCOMPARE(loginsSent(fake), QStringList({"-", "B", "B", "1"}));
    }

    // Challenges as devices write them, and the answers to them.
    void challengesAndAnswers()
    {
        using namespace NativeDigest;
        // Two headers joined, parameters quoted or not, an escape, a stray comma.
        const QList<Challenge> c =
            parseChallenges("Basic realm=\"r 1\", Digest realm=\"a\\\"b\", nonce=\"n1\", qop=\"auth-int, auth\",, "
                            "algorithm=MD5-sess\nDigest nonce=n2, algorithm=SHA-256, qop=auth, stale=TRUE");
        QCOMPARE(c.size(), 3);
        QCOMPARE(c[0].scheme + "|" + c[0].params.value("realm"), QByteArray("basic|r 1"));
        QCOMPARE(c[1].params.value("realm"), QByteArray("a\"b"));
        QVERIFY(offersBasic(c));
        // SHA-256 is taken before MD5 whatever the order.
        const std::optional<Digest> d = pickDigest(c);
        QVERIFY(d);
        QCOMPARE(d->nonce + "|" + d->algorithm + "|" + d->qop, QByteArray("n2|SHA-256|auth"));
        QVERIFY(d->stale);
        // Unknown algorithms, qop values only this client does not speak, and
        // challenges without a nonce cannot be answered.
        QVERIFY(!pickDigest(parseChallenges("Digest nonce=x, algorithm=SHA-512-256")));
        QVERIFY(!pickDigest(parseChallenges("Digest nonce=x, qop=\"auth-conf\"")));
        QVERIFY(!pickDigest(parseChallenges("Digest realm=r")));
        QVERIFY(!pickDigest(parseChallenges("Basic realm=r")));

        // The answer of the published example (MD5, qop auth).
        Digest md5;
        md5.realm = "testrealm@host.com";
        md5.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
        md5.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
        md5.qop = "auth";
        const QByteArray a = answer(md5, "GET", "/dir/index.html", {}, QStringLiteral("Mufasa"),
                                    QStringLiteral("Circle Of Life"), 1, "0a4f113b");
        QVERIFY(a.contains("response=\"6629fae49393a05397450978507c4ef1\""));
        QVERIFY(a.contains("nc=00000001, cnonce=\"0a4f113b\""));
        QVERIFY(!a.contains("algorithm")); // not named by the device, not named back
        // The same with SHA-256 (the newer published example).
        Digest sha = md5;
        sha.realm = "http-auth@example.org";
        sha.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
        sha.opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
        sha.algorithm = "SHA-256";
        const QByteArray b =
            answer(sha, "GET", "/dir/index.html", {}, QStringLiteral("Mufasa"), QStringLiteral("Circle of Life"), 1,
                   "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
        QVERIFY(b.contains("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""));
        QVERIFY(b.contains("algorithm=SHA-256"));
        // A user name with a quote travels escaped.
        QVERIFY(answer(md5, "GET", "/", {}, QStringLiteral("a\"b"), QString(), 1, "c").contains("username=\"a\\\"b\""));
    }

    void emptyPutStaysAPutAndFanOutKeepsPathOrder()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        // The key-frame request: a PUT with an empty body stays a PUT.
        nativetest::Catch<Response> put;
        NativeHttp::put(deviceFor(fake), QStringLiteral("/ISAPI/Streaming/channels/101/requestKeyFrame"), QByteArray(),
                        QByteArray(), NativeHttp::Digest, put.cb(), 4000ms);
        QVERIFY(put.wait());
        QCOMPARE(put->status, 200);
        QCOMPARE(fake.requests().last().method, QByteArray("PUT"));
        QVERIFY(fake.requests().last().body.isEmpty());
        QVERIFY(!fake.requests().last().headers.contains("content-type"));
        // (A POST with its body and type: the recording calendar suites.)

        fake.script(QStringLiteral("/a"), nativetest::reply(200, "first", [](auto& r) { r.delayMs = 300; }));
        fake.script(QStringLiteral("/b"), nativetest::reply(200, "second"));
        fake.script(QStringLiteral("/c"), nativetest::reply(500));

        nativetest::Catch<QList<Response>> got;
        NativeHttp::getAll(deviceFor(fake), {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")},
                           NativeHttp::Digest, got.cb(), 8000ms);
        QVERIFY(got.wait());
        QCOMPARE(got->size(), 3);
        QCOMPARE(got->at(0).body + got->at(1).body + QByteArray::number(got->at(2).status), "firstsecond500");

        nativetest::Catch<QList<Response>> none; // an empty list answers at once
        NativeHttp::getAll(deviceFor(fake), {}, NativeHttp::None, none.cb(), 8000ms);
        QVERIFY(none.value && none->isEmpty());
    }

    void failuresBecomeSentences_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Native::Failure>("failure");
        using F = Native::Failure;
        QTest::newRow("silent") << int(Fault::Silence) << 0 << "No answer in time." << F::Timeout;
        QTest::newRow("closes") << int(Fault::Close) << 0 << "The device closed the connection." << F::ConnectionClosed;
        QTest::newRow("404") << int(Fault::None) << 404 << QString() << F::HttpStatus;
        QTest::newRow("401") << int(Fault::None) << 401 << QString() << F::LoginRefused;
        QTest::newRow("closed port") << -1 << 0 << "Connection refused." << F::ConnectionRefused;
        // A device that never stops sending fails at the cap.
        QTest::newRow("endless") << int(Fault::Endless) << 0
                                 << "The device sent more than 4 MB; the answer was dropped." << F::TooLarge;
        // Devices that misbehave on purpose: a body a byte at a time (data
        // keeps moving, so only the bound on the whole answer ends it), a
        // redirect to itself with another query each time, and a length
        // that lies (10 GB announced, 12 bytes sent, then the close).
        QTest::newRow("trickle") << int(Fault::Trickle) << 0 << "The device was too slow to send its whole answer."
                                 << F::Timeout;
        QTest::newRow("redirect loop") << int(Fault::RedirectLoop) << 0
                                       << "The device redirected the request in a loop." << F::Redirected;
        QTest::newRow("lying length") << int(Fault::Short) << 0
                                      << "The device closed the connection before its whole answer came."
                                      << F::ConnectionClosed;
    }
    void failuresBecomeSentences()
    {
        QFETCH(int, fault);
        QFETCH(int, status);
        // A reply aborted after it failed makes the network layer complain.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        Native::Device d = deviceFor(fake);
        if (fault < 0)
            d.httpPort = kvrtest::closedPort();
        else
            fake.script(QStringLiteral("/x"), nativetest::reply(status == 0 ? 200 : status, {}, [&](auto& r) {
                            r.fault = Fault(fault);
                            if (r.fault == Fault::Trickle || r.fault == Fault::Short)
                                r.body = QByteArray(r.fault == Fault::Short ? 12 : 100, 'b');
                            r.announcedLength = qint64(10) << 30;
                        }));
        fake.trickleMs = 50;
        const bool quick = fault == int(Fault::Silence) || fault == int(Fault::Trickle);
        const Response r = get(d, QStringLiteral("/x"), NativeHttp::None, quick ? 300ms : 8000ms);
        QCOMPARE(r.status, status);
        QVERIFY(r.body.isEmpty());
        QTEST(r.error, "error");
        QTEST(r.failure, "failure");
        // A loop is followed a few times, not fifty.
        QVERIFY2(fake.requestCount() <= 4, qPrintable(QString::number(fake.requestCount())));
    }

    // One request at a time answers a device's login (the device's turn).
    // A request's own bounds count from when it takes the turn and goes
    // out; the wait for the turn has a bound of its own; the turn passes
    // when an answer's headers come; a request that ends while it waits
    // never keeps it.
    void theDevicesTurn()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        fake.answerDelayMs = 300; // a slow link: every answer, refusals too
        QVERIFY(fake.start());
        const Native::Device d = deviceFor(fake);
        const QString time = QStringLiteral("/ISAPI/System/time");

        // Eight requests at once: the first is refused bare and answered
        // (0.6 s), the others go one after another, the last at 2.4 s. Each
        // has 1 s without data and 2 s for its whole answer from when it
        // goes out, and waits for its turn up to 8 s: none runs out.
        QStringList paths;
        for (int i = 0; i < 8; ++i)
            paths << time + QStringLiteral("?n=%1").arg(i);
        nativetest::Catch<QList<Response>> all;
        NativeHttp::getAll(d, paths, NativeHttp::Digest, all.cb(), 1000ms);
        QVERIFY(all.wait());
        QCOMPARE(statuses(*all.value), QStringLiteral("200 200 200 200 200 200 200 200"));
        QCOMPARE(fake.countRefusals(), 0);

        // A request that holds the turn and hears nothing for its long
        // time-out: one waiting behind it gives up at its own bound for the
        // wait (8 x 0.2 s), never having gone out; another waiting one ends
        // with its receiver. Neither keeps the turn once the holder ends.
        fake.answerDelayMs = 0;
        fake.script(QStringLiteral("/silent"), nativetest::reply(200, {}, [](auto& r) { r.fault = Fault::Silence; }));
        auto holderScope = std::make_unique<QObject>();
        auto waiterScope = std::make_unique<QObject>();
        nativetest::Catch<Response> holder, bounded, dropped;
        NativeHttp::get(d, QStringLiteral("/silent"), NativeHttp::Digest, holderScope.get(), holder.cb(), 20s);
        NativeHttp::get(d, time, NativeHttp::Digest, waiterScope.get(), dropped.cb(), 20s);
        NativeHttp::get(d, time, NativeHttp::Digest, bounded.cb(), 200ms);
        QTRY_COMPARE(fake.requestCount(QStringLiteral("/silent")), 1);
        fake.clearLog();
        waiterScope.reset();
        QVERIFY(bounded.wait(10000));
        QCOMPARE(bounded->error,
                 QStringLiteral("The device was still answering other requests; this one never went out."));
        QCOMPARE(bounded->failure, Native::Failure::Timeout);
        QVERIFY(!holder.value && !dropped.value);
        holderScope.reset();
        QCOMPARE(get(d, time, NativeHttp::Digest, 500ms).status, 200);
        QCOMPARE(fake.requestCount(time), 1); // the two that ended waiting never went out

        // The turn passes at the headers: a quick request does not wait for
        // a body that trickles in (6 bytes, one every half second).
        fake.script(QStringLiteral("/slowBody"),
                    nativetest::reply(200, "abcdef", [](auto& r) { r.fault = Fault::Trickle; }));
        nativetest::Catch<Response> slow, quick;
        NativeHttp::get(d, QStringLiteral("/slowBody"), NativeHttp::Digest, slow.cb(), 8s);
        NativeHttp::get(d, time, NativeHttp::Digest, quick.cb(), 8s);
        QVERIFY(quick.wait());
        QCOMPARE(quick->status, 200);
        QVERIFY(!slow.value); // still arriving
        QVERIFY(slow.wait());
        QCOMPARE(slow->body, QByteArray("abcdef"));
    }

    // Redirects: three are followed, a fourth is a loop; a POST sent on by
    // a 302 goes on as a GET, by a 307 as a POST; only to the device's own
    // ports on its host, and never from HTTPS back to HTTP.
    void redirects()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        const Native::Device d = deviceFor(fake);
        auto hop = [&fake](const QString& from, const QByteArray& to, int status = 302) {
            fake.script(from, nativetest::reply(status, {}, [&](auto& r) { r.headers = {"Location: " + to}; }));
        };
        for (int i = 1; i <= 4; ++i)
            hop(QStringLiteral("/r%1").arg(i), "/r" + QByteArray::number(i + 1));
        fake.script(QStringLiteral("/r5"), nativetest::reply(200, "end"));
        QCOMPARE(get(d, QStringLiteral("/r2")).body, QByteArray("end")); // three hops
        QCOMPARE(get(d, QStringLiteral("/r1")).error, QStringLiteral("The device redirected the request in a loop."));

        hop(QStringLiteral("/form"), "/landed");
        hop(QStringLiteral("/keep"), "/landed", 307);
        fake.script(QStringLiteral("/landed"), nativetest::reply(200, "ok"));
        for (const QString& path : {QStringLiteral("/form"), QStringLiteral("/keep")}) {
            fake.clearLog();
            nativetest::Catch<Response> c;
            NativeHttp::post(d, path, "a=1", "application/x-www-form-urlencoded", NativeHttp::None, c.cb(), 8s);
            QVERIFY(c.wait());
            QCOMPARE(c->body, QByteArray("ok"));
            const kvrtest::FakeRequest landed = fake.requests().last();
            QCOMPARE(landed.method + ' ' + landed.body, path == QLatin1String("/form") ? "GET " : "POST a=1");
        }

        // Other ports of the same host are other services: the login never
        // goes there. (Its HTTPS port is followed, and fails as that port
        // does.)
        FakeDevice other(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(other));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(other.httpPort());
        hop(QStringLiteral("/port"), "http://" + host + "/x");
        hop(QStringLiteral("/tls"), "https://" + host + "/x");
        hop(QStringLiteral("/tls443"), "https://127.0.0.1/x");
        QCOMPARE(get(d, QStringLiteral("/port")).failure, Native::Failure::Redirected);
        QCOMPARE(get(d, QStringLiteral("/tls")).failure, Native::Failure::Redirected);
        QCOMPARE(other.httpConnections(), 0);
        QVERIFY(get(d, QStringLiteral("/tls443")).failure != Native::Failure::Redirected);

        // The rule itself, from an HTTPS address too.
        const QUrl plain(QStringLiteral("http://10.0.0.5:8080/a"));
        const QUrl secure(QStringLiteral("https://10.0.0.5/a"));
        const std::tuple<QUrl, const char*, bool> rules[] = {
            {plain, "http://10.0.0.5:8080/b", true},
            {plain, "https://10.0.0.5/b", true},
            {plain, "https://10.0.0.5:443/b", true},
            {plain, "https://10.0.0.5:8443/b", false},
            {plain, "http://10.0.0.5/b", false},
            {plain, "http://10.0.0.6:8080/b", false},
            {plain, "ftp://10.0.0.5:8080/b", false},
            {secure, "https://10.0.0.5/c", true},
            {secure, "http://10.0.0.5:8080/c", false},
            {secure, "https://10.0.0.5:8080/c", false},
            {plain, "http://10.0.0.5:8080@10.9.9.9/b", false},
        };
        for (const auto& [from, to, allowed] : rules)
            QVERIFY2(NativeAddress::sameDevice(from, QUrl(QString::fromLatin1(to)), 8080) == allowed, to);
    }

    // Devices that answer hugely: little of an answer is held unread, so a
    // device sending one at full speed while this program is busy waits in
    // its connection (not in memory) until the cap ends the request; an
    // answer ended by the cap as it ends by itself is reported once; what
    // huge answers took goes back once their requests end.
    void hugeAnswers()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
        kvrtest::FakeDeviceThread fake(FakeDevice::Kind::Isapi);
        Native::Device d;
        fake.run([&](FakeDevice& f) {
            f.login = FakeDevice::Login::None;
            f.detailsFault = Fault::Huge;
            f.hugeBytes = qint64(1) << 30;
            d = deviceFor(f);
        });
        std::vector<std::unique_ptr<nativetest::Catch<Response>>> answers;
        for (int i = 0; i < 4; ++i) {
            answers.push_back(std::make_unique<nativetest::Catch<Response>>());
            NativeHttp::get(d, QStringLiteral("/ISAPI/System/time"), NativeHttp::None, answers.back()->cb(), 8s);
        }
        QTest::qWait(50);
        QThread::msleep(500); // busy with something else meanwhile
        for (const auto& a : answers) {
            QVERIFY(a->wait());
            QCOMPARE(a->value->failure, Native::Failure::TooLarge);
        }
        qint64 sent = 0;
        fake.run([&](FakeDevice& f) { sent = f.chunkedBytes(); });
        // The cap, the read buffer and what the connection holds: a few MB
        // each, not what the link carries in half a second (gigabytes).
        QVERIFY2(sent < 4 * (qint64(16) << 20), qPrintable(QString::number(sent)));

        // An answer just past the cap, which the network layer has all but
        // ended (and will report as the error its status is) when the cap
        // acts.
        FakeDevice refusing(FakeDevice::Kind::Isapi);
        refusing.script(
            QStringLiteral("/big404"),
            nativetest::reply(404, QByteArray((4 << 20) + 1000, 'n'), [](auto& r) { r.beforeLogin = true; }));
        QVERIFY(refusing.start());
        QCOMPARE(get(deviceFor(refusing), QStringLiteral("/big404")).failure, Native::Failure::TooLarge);

        // Eight devices that answer their details hugely, all at once: a
        // moment after their requests have ended, the memory their answers
        // took goes back (the C library would keep the largest mark they
        // made together).
        if (nativetest::kSanitizedHeap)
            return;
        std::vector<std::unique_ptr<kvrtest::FakeDeviceThread>> fleet;
        QList<Native::Device> devices;
        for (int i = 0; i < 8; ++i) {
            fleet.push_back(std::make_unique<kvrtest::FakeDeviceThread>(FakeDevice::Kind::Isapi));
            fleet.back()->run([&](FakeDevice& f) {
                f.detailsFault = Fault::Huge;
                f.hugeBytes = qint64(256) << 20;
                devices << deviceFor(f);
            });
        }
        std::vector<std::unique_ptr<nativetest::Catch<QList<Response>>>> details;
        for (const Native::Device& device : std::as_const(devices)) {
            details.push_back(std::make_unique<nativetest::Catch<QList<Response>>>());
            NativeHttp::getAll(device, NativeDetails::hikPaths(device), NativeHttp::Digest, details.back()->cb(), 8s);
        }
        for (const auto& a : details)
            QVERIFY(a->wait());
        const qint64 endedKiB = nativetest::memoryKiB();
        QTest::qWait(int(tun::kGiveBackDelay.count()) + 500);
        const qint64 givenBackKiB = endedKiB - nativetest::memoryKiB();
        QVERIFY2(givenBackKiB >= 8 * 1024, qPrintable(QString::number(givenBackKiB)));
    }

    // Devices that answer the login challenge (a 401 with its challenge in
    // the headers) with a huge or endless body: at most a small body of a
    // refusal is read, the request ends in our words, and the device's
    // bytes wait in its connection, whatever mode asked and while this
    // program is busy; a device beside them answers meanwhile. A refusal
    // with a small body is answered as ever, as is a stale nonce's.
    void hugeLoginAnswers()
    {
        const QString time = QStringLiteral("/ISAPI/System/time");
        const qint64 startKiB = nativetest::memoryKiB();
        std::vector<std::unique_ptr<kvrtest::FakeDeviceThread>> fleet;
        QList<Native::Device> devices;
        for (const Fault fault : {Fault::Endless, Fault::Huge, Fault::Endless, Fault::Huge}) {
            fleet.push_back(std::make_unique<kvrtest::FakeDeviceThread>(FakeDevice::Kind::Isapi));
            fleet.back()->run([&](FakeDevice& f) {
                f.refusalFault = fault;
                f.hugeBytes = qint64(1) << 30;
                devices << deviceFor(f);
            });
        }
        FakeDevice healthy(FakeDevice::Kind::Isapi);
        healthy.answerDelayMs = 200;
        QVERIFY(healthy.start());
        nativetest::Catch<Response> beside;
        NativeHttp::get(deviceFor(healthy), time, NativeHttp::Digest, beside.cb(), 8s);
        std::vector<std::unique_ptr<nativetest::Catch<Response>>> answers;
        for (const Native::Device& d : std::as_const(devices)) {
            for (const NativeHttp::Auth auth : {NativeHttp::None, NativeHttp::Digest}) {
                answers.push_back(std::make_unique<nativetest::Catch<Response>>());
                NativeHttp::get(d, time, auth, answers.back()->cb(), 8s);
            }
        }
        QTest::qWait(50);
        QThread::msleep(1000); // busy with something else while the devices send
        for (const auto& a : answers) {
            QVERIFY(a->wait());
            QCOMPARE(a->value->status, 0);
            QCOMPARE(a->value->failure, Native::Failure::TooLarge);
            QCOMPARE(a->value->error, QStringLiteral("The device's login answer was too large."));
        }
        QVERIFY(beside.wait());
        QCOMPARE(beside->status, 200);
        // What the connections hold at most: a few MB each, not what the
        // link carries in a second (gigabytes).
        for (const auto& device : fleet) {
            qint64 sent = 0;
            device->run([&](FakeDevice& f) { sent = f.chunkedBytes(); });
            QVERIFY2(sent < 2 * (qint64(16) << 20), qPrintable(QString::number(sent)));
        }
        if (!nativetest::kSanitizedHeap) {
            const qint64 grownKiB = nativetest::memoryKiB() - startKiB;
            QVERIFY2(grownKiB < 64 * 1024, qPrintable(QString::number(grownKiB)));
        }

        // A refusal whose length is told past the bound ends at its head.
        FakeDevice told(FakeDevice::Kind::Isapi);
        told.refusalBodyBytes = 5 * 1024 * 1024;
        QVERIFY(told.start());
        QCOMPARE(get(deviceFor(told), time, NativeHttp::Digest).error,
                 QStringLiteral("The device's login answer was too large."));
        // Within the bound, the refusal is a refusal: its challenge is
        // answered, and again when the nonce goes stale.
        told.refusalBodyBytes = tun::kChallengeBody_bytes;
        QCOMPARE(get(deviceFor(told), time, NativeHttp::Digest).status, 200);
        told.expireNonces();
        QCOMPARE(get(deviceFor(told), time, NativeHttp::Digest).status, 200);
        QCOMPARE(told.staleRefusals(), 1);
    }

    // A picture may be larger than a text answer (an endless one: the
    // failures table).
    void bodiesAreCapped()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        const QByteArray big(6 * 1024 * 1024, 'j');
        fake.script(QStringLiteral("/big.jpg"),
                    nativetest::reply(200, big, [](auto& x) { x.contentType = "image/jpeg"; }));
        QCOMPARE(get(deviceFor(fake), QStringLiteral("/big.jpg")).status, 0);
        const Response r =
            get(deviceFor(fake), QStringLiteral("/big.jpg"), NativeHttp::None, 12000ms, NativeHttp::BodyLimit::Picture);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body.size(), big.size());
    }

    // Answers a device sends compressed, unasked: gzip and deflate (zlib or
    // bare) are read; a coding not read here, a body that is not what its
    // coding says, and one that decodes past the cap each fail in words
    // that say so. A refusal or a missing page keeps its status.
    void compressedAnswers_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome"); // the body read, or the error
        QTest::addColumn<Native::Failure>("failure");
        const QByteArray xml = "<DeviceInfo><model>DS-7608NI</model></DeviceInfo>";
        using F = Native::Failure;
        QTest::newRow("gzip") << QByteArray("gzip") << deflated(xml, 31) << 200 << QString::fromLatin1(xml) << F::None;
        QTest::newRow("x-gzip, any case")
            << QByteArray("X-GZip") << deflated(xml, 31) << 200 << QString::fromLatin1(xml) << F::None;
        QTest::newRow("deflate") << QByteArray("deflate") << deflated(xml, 15) << 200 << QString::fromLatin1(xml)
                                 << F::None;
        QTest::newRow("bare deflate") << QByteArray("deflate") << deflated(xml, -15) << 200 << QString::fromLatin1(xml)
                                      << F::None;
        QTest::newRow("identity") << QByteArray("identity") << xml << 200 << QString::fromLatin1(xml) << F::None;
        QTest::newRow("unknown coding") << QByteArray("br") << xml << 0
                                        << "The device sent its answer encoded as \"br\", which can't be read."
                                        << F::Unreadable;
        QTest::newRow("cut short") << QByteArray("gzip") << deflated(xml, 31).chopped(9) << 0
                                   << "The device's answer was compressed (gzip) and could not be read."
                                   << F::Unreadable;
        QTest::newRow("past the cap") << QByteArray("gzip") << deflated(QByteArray(5 << 20, '0'), 31) << 0
                                      << "The device sent more than 4 MB; the answer was dropped." << F::TooLarge;
        QTest::newRow("missing page") << QByteArray("gzip") << QByteArray("not gzip") << 404 << QString()
                                      << F::HttpStatus;
    }
    void compressedAnswers()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        fake.script(QStringLiteral("/info"), nativetest::reply(status ? status : 200, body, [&](auto& r) {
                        r.headers << "Content-Encoding: " + coding;
                    }));
        const Response r = get(deviceFor(fake), QStringLiteral("/info"));
        QCOMPARE(r.status, status);
        QCOMPARE(r.status == 0 ? r.error : QString::fromLatin1(r.body), outcome);
        QTEST(r.failure, "failure");
    }

    // Credentials never leave for a host other than the device's.
    void addressesAndRedirects()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(fake.start());
        for (const QString host : {"127.0.0.1/x", "evil@127.0.0.1", "127.0.0.1:80", "a b"}) {
            Native::Device d = deviceFor(fake);
            d.ip = host;
            nativetest::Catch<Response> c;
            NativeHttp::get(d, QStringLiteral("/ISAPI/System/deviceInfo"), NativeHttp::Basic, c.cb(), 8000ms);
            QCOMPARE(c.calls, 0); // never before the call returns
            QVERIFY(c.wait());
            QCOMPARE(c->failure, Native::Failure::BadAddress);
        }
        QCOMPARE(fake.httpConnections(), 0);

        FakeDevice other(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(other));
        fake.script(QStringLiteral("/away"), nativetest::reply(302, {}, [&](auto& r) {
                        r.beforeLogin = true;
                        r.headers = {"Location: http://127.0.0.2:" + QByteArray::number(other.httpPort()) + "/steal"};
                    }));
        QCOMPARE(get(deviceFor(fake), QStringLiteral("/away"), NativeHttp::Basic).failure, Native::Failure::Redirected);
        QCOMPARE(other.requestCount(), 0);

        fake.login = FakeDevice::Login::None;
        fake.script(QStringLiteral("/here"),
                    nativetest::reply(302, {}, [](auto& r) { r.headers = {"Location: /ISAPI/System/time"}; }));
        const Response here = get(deviceFor(fake), QStringLiteral("/here"));
        QCOMPARE(here.status, 200);
        QVERIFY(here.body.contains("localTime"));

        // Behind a Digest login each hop answers for its own address with
        // the next count (a copy of the first answer would be a replay).
        fake.login = FakeDevice::Login::Digest;
        fake.clearLog();
        QCOMPARE(get(deviceFor(fake), QStringLiteral("/here"), NativeHttp::Digest).status, 200);
        QCOMPARE(loginsSent(fake), QStringList({"-", "1", "2"}));
        QCOMPARE(fake.requests().last().target, QStringLiteral("/ISAPI/System/time"));
    }

    // An answer whose receiver is gone is dropped, and its request (or
    // connect test) abandoned.
    void answersFollowTheirReceiver()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        fake.script(QStringLiteral("/slow"), nativetest::reply(200, "late", [](auto& r) { r.delayMs = 400; }));
        kvrtest::SilentPort silent;
        auto dialog = std::make_unique<QObject>();
        int called = 0;
        NativeHttp::get(
            deviceFor(fake), QStringLiteral("/slow"), NativeHttp::None, dialog.get(),
            [&](const Response&) { ++called; }, 8000ms);
        NativeHttp::tcpProbe(QStringLiteral("127.0.0.1"), silent.port(), 300ms, dialog.get(),
                             [&](bool, int) { ++called; });
        QTRY_COMPARE(fake.requestCount(), 1);
        dialog.reset();
        QTest::qWait(700);
        QCOMPARE(called, 0);

        // A receiver that stays is answered as without one.
        QObject tab;
        nativetest::Catch<Response> c;
        NativeHttp::get(deviceFor(fake), QStringLiteral("/slow"), NativeHttp::None, &tab, c.cb(), 8000ms);
        QVERIFY(c.wait());
        QCOMPARE(c->body, QByteArray("late"));
    }

    // A case that stops at a failed check leaves its requests under way: an
    // answer that comes once the case's catcher has gone touches nothing
    // that is there by then (the large-answer cases crashed the suite so, in
    // the case after theirs).
    void anAnswerAfterItsCatcherHasGoneTouchesNothing()
    {
        using Caught = nativetest::Catch<Response>;
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        fake.script(QStringLiteral("/slow"), nativetest::reply(200, "late", [](auto& r) { r.delayMs = 300; }));
        alignas(Caught) std::array<unsigned char, sizeof(Caught)> place{};
        auto* gone = new (place.data()) Caught;
        NativeHttp::get(deviceFor(fake), QStringLiteral("/slow"), NativeHttp::None, gone->cb(), 8000ms);
        gone->~Caught();
        place.fill(0xa5); // what the memory holds next
        QTRY_COMPARE(fake.requestCount(), 1);
        QTRY_COMPARE(fake.openConnections(), 0); // answered, and the answer read
        QVERIFY(std::all_of(place.cbegin(), place.cend(), [](unsigned char b) { return b == 0xa5; }));
    }

    void tcpConnectTest()
    {
        using Result = QPair<bool, int>;
        auto probe = [](int port, std::chrono::milliseconds timeout, nativetest::Catch<Result>& c) {
            NativeHttp::tcpProbe(QStringLiteral("127.0.0.1"), port, timeout,
                                 [&c](bool ok, int ms) { c.cb()(qMakePair(ok, ms)); });
            QCOMPARE(c.calls, 0); // never before the call returns
            QVERIFY(c.wait());
        };
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(fake.start());
        nativetest::Catch<Result> open, closed, never, bad;
        probe(fake.httpPort(), 3000ms, open);
        QVERIFY(open->first && open->second >= 0);
        QTRY_COMPARE(fake.httpConnections(), 1);
        QCOMPARE(fake.requestCount(), 0); // nothing was sent

        probe(kvrtest::closedPort(), 3000ms, closed);
        QVERIFY(!closed->first && closed->second < 2000);

        kvrtest::SilentPort silent;
        probe(silent.port(), 400ms, never);
        QVERIFY(!never->first);
        QVERIFY2(never->second >= 380, qPrintable(QString::number(never->second)));
        QTest::qWait(50);
        QCOMPARE(never.calls, 1);

        probe(0, 3000ms, bad); // refused at once, yet later
        QVERIFY(!bad->first);
    }

    // Requests under way when the program ends, one that nobody waits for (a
    // search's finder being closed) and one let go with its receiver just
    // before, leave nothing of theirs behind. The sanitizer build's leak
    // check sees it as the process ends, so this stays the last case.
    void requestsUnderWayAtTheEndLeaveNothing()
    {
        FakeDevice fake(FakeDevice::Kind::Isapi);
        QVERIFY(startFake(fake));
        fake.script(QStringLiteral("/slow"), nativetest::reply(200, "late", [](auto& r) { r.delayMs = 60000; }));
        auto dialog = std::make_unique<QObject>();
        NativeHttp::get(
            deviceFor(fake), QStringLiteral("/slow"), NativeHttp::None, [](const Response&) {}, 90000ms);
        NativeHttp::get(
            deviceFor(fake), QStringLiteral("/slow"), NativeHttp::None, dialog.get(), [](const Response&) {}, 90000ms);
        QTRY_COMPARE(fake.requestCount(), 2);
        dialog.reset();
    }
};

KVR_TEST_MAIN(TestNativeHttp)

#include "tst_native_http.moc"
