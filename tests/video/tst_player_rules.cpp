// The player's rules without FFmpeg, threads or sockets: pacing, the sound
// clock's give-up, read-ahead, overload windows, the behind-live skip, the
// reconnect schedule, continuity, the frame-rate cap, picture sizes, input
// kinds, the token rule, masking and FFmpeg's log filter.

#include "tests/support/TestKit.h"
#include "video/FfmpegLog.h"
#include "video/Pacing.h"
#include "video/StreamInput.h"
#include "video/TlsTunnel.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

using namespace kvr::video;

namespace {

class FakeSound : public SoundClockSource {
public:
    int queued = 0;
    double played = 0.0;
    int clears = 0;
    int queuedBytes() override { return queued; }
    double playedSeconds() override { return played; }
    void clear() override
    {
        ++clears;
        queued = 0;
        played = 0.0;
    }
};

std::deque<PendingPicture> pictures(std::initializer_list<double> times)
{
    std::deque<PendingPicture> q;
    for (double t : times)
        q.push_back(PendingPicture{QImage(), t, nullptr});
    return q;
}

// A pacer with a hand-driven sound output, recording the times it shows.
struct Paced {
    Paced(double rate, bool soundClock, bool withSound = true)
        : pacer(rate, soundClock, withSound ? &sound : nullptr, 0.0)
    {}
    void pass(std::deque<PendingPicture>& q, double now, bool catchUp = false)
    {
        pacer.pass(q, now, catchUp, [this](PendingPicture&& p) { shown.push_back(p.pts); });
    }
    FakeSound sound;
    Pacer pacer;
    std::vector<double> shown;
};

} // namespace

class PlayerRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wallClockShowsHoldsAndDrops()
    {
        Paced p(1.0, false, false);
        // No clock yet: the first picture goes at once and starts the wall clock.
        auto q = pictures({0.0, 0.040});
        p.pass(q, 100.0);
        QCOMPARE(p.shown, std::vector<double>({0.0}));
        // 5 ms ahead waits, 4 ms ahead is shown.
        p.pass(q, 100.035);
        QCOMPARE(p.shown.size(), size_t(1));
        p.pass(q, 100.036);
        QCOMPARE(p.shown.size(), size_t(2));
        // Two queued pictures both due: the first is dropped and counted late.
        q = pictures({0.080, 0.120});
        p.pass(q, 100.125);
        QCOMPARE(p.shown, std::vector<double>({0.0, 0.040, 0.120}));
        int onTime = 0, late = 0;
        p.pacer.takeCounts(onTime, late);
        QCOMPARE(late, 1);
        QCOMPARE(onTime, 2); // the very first has no clock

        // At rate 2, 40 ms of media take 20 ms.
        Paced fast(2.0, false, false);
        q = pictures({1.0, 1.040});
        fast.pass(q, 10.0);
        fast.pass(q, 10.015);
        QCOMPARE(fast.shown.size(), size_t(1));
        fast.pass(q, 10.020);
        QCOMPARE(fast.shown.size(), size_t(2));
        QCOMPARE(Pacer::clampRate(100.0), 32.0);
        QCOMPARE(Pacer::clampRate(0.1), 0.25);
    }

    void lateOnWallClockReanchors()
    {
        // A picture 2 s late moves the clock so that it is due now; it still goes
        // unshown because its successor was due too, and that successor then
        // keeps its own spacing instead of being dropped in turn. With RTSP
        // catch-up the clock stays: late pictures with a due successor go.
        for (bool catchUp : {false, true}) {
            Paced p(1.0, false, false);
            auto q = pictures({0.0});
            p.pass(q, 0.0, catchUp);
            q = pictures({0.04, 0.08});
            p.pass(q, 2.04, catchUp);
            if (!catchUp) {
                QCOMPARE(p.shown, std::vector<double>({0.0}));
                p.pass(q, 2.07);
                QCOMPARE(q.size(), size_t(1));
                p.pass(q, 2.08);
            }
            QCOMPARE(p.shown, std::vector<double>({0.0, 0.08}));
        }
    }

    void farAheadResetsClock()
    {
        Paced p(1.0, false);
        auto q = pictures({0.0});
        p.pass(q, 0.0);
        q = pictures({60.0});
        p.pass(q, 0.1);
        QCOMPARE(p.pacer.resets(), 1);
        QCOMPARE(p.shown.size(), size_t(1));
        // The next pass shows it at once and starts the clock from it.
        p.pass(q, 0.11);
        QCOMPARE(p.shown.back(), 60.0);
    }

    void soundClockWaitsForFirstSound()
    {
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(0.0);
        auto q = pictures({0.0, 0.04});
        p.pass(q, 0.0);
        QCOMPARE(p.shown.size(), size_t(1)); // the first at once, the next waits for sound
        p.sound.queued = 4000;
        p.pacer.soundWritten(0.0, 0.5);
        p.sound.played = 0.03;
        p.pass(q, 0.55);
        QCOMPARE(p.shown.size(), size_t(1));
        p.sound.played = 0.037;
        p.pass(q, 0.56);
        QCOMPARE(p.shown.size(), size_t(2));
        QVERIFY(p.pacer.soundClockOn());
    }

    void soundNeverStartingFallsBackToWallClock()
    {
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(1.0);
        auto q = pictures({0.0, 0.04, 0.08});
        p.pass(q, 1.0);
        p.pass(q, 2.9);
        QCOMPARE(p.shown.size(), size_t(1));
        QVERIFY(!p.pacer.takeGaveUp());
        p.pass(q, 3.1);
        QVERIFY(p.pacer.takeGaveUp());
        QVERIFY(!p.pacer.soundClockOn());
        // The front picture went at once and started the wall clock.
        QCOMPARE(p.shown.size(), size_t(2));
        p.pass(q, 3.14);
        QCOMPARE(p.shown.size(), size_t(3));
    }

    void soundWithoutTimesFallsBackToWallClock()
    {
        // Sound keeps arriving (so the output is never empty) but carries no
        // times, so it can never start the clock: the picture must not freeze.
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(0.0);
        auto q = pictures({0.0, 0.04});
        for (double now = 0.0; now < 2.5; now += 0.1) {
            p.sound.queued = 8000;
            p.pacer.soundWritten(-1.0, now);
            p.pass(q, now);
        }
        QVERIFY(!p.pacer.soundClockOn());
        QCOMPARE(p.shown.size(), size_t(2));
    }

    void outputThatStopsPullingFallsBackToWallClock()
    {
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(0.0);
        p.sound.queued = 100000;
        p.pacer.soundWritten(0.0, 0.0);
        p.sound.played = 0.5;
        auto q = pictures({0.0});
        p.pass(q, 0.5);
        // The output holds sound but its played time stands still; writes go on
        // (they are dropped on a full ring but refresh the watchdog).
        q = pictures({0.54, 0.58});
        for (double now = 0.5; now < 1.45; now += 0.05) {
            p.pacer.soundWritten(0.9, now);
            p.pass(q, now);
        }
        QVERIFY(p.pacer.soundClockOn());
        p.pacer.soundWritten(0.9, 1.55);
        p.pass(q, 1.55);
        QVERIFY(!p.pacer.soundClockOn());
        QVERIFY(p.pacer.takeGaveUp());
    }

    void pauseDoesNotCountAsStalledSound()
    {
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(0.0);
        p.sound.queued = 100000;
        p.pacer.soundWritten(0.0, 0.0);
        p.sound.played = 0.2;
        auto q = pictures({0.0});
        p.pass(q, 0.2);
        // Paused for 10 s: nothing moved, but nothing was supposed to.
        p.pacer.resumedAfter(10.0);
        q = pictures({0.3});
        p.pass(q, 10.3);
        QVERIFY(p.pacer.soundClockOn());
    }

    void readAheadLimits()
    {
        QVERIFY(!Pacer::queueFull(pictures({0.0, 0.3}), 0.35, false));
        QVERIFY(Pacer::queueFull(pictures({0.0, 0.4}), 0.35, false));
        QVERIFY(!Pacer::queueFull(pictures({0.0, 1.0, 2.0}), 0.35, true));
        QVERIFY(Pacer::queueFull(pictures({0.0, 1.0, 2.0, 3.0}), 0.35, true));

        // While the output waits for its first sound, reading goes on ...
        FakeSound sound;
        Pacer pacer(1.0, true, &sound, 0.0);
        std::deque<PendingPicture> q = pictures({0.0, 1.0});
        QVERIFY(!pacer.holdReading(q, 0.35, false));
        // ... but never without bound.
        q.clear();
        for (int i = 0; i < 200; ++i)
            q.push_back(PendingPicture{QImage(), i * 0.04, nullptr});
        QVERIFY(pacer.holdReading(q, 0.35, false));
    }

    void overloadWindows()
    {
        OverloadMeter m(0.0);
        QVERIFY(!m.windowDue(1.9));
        QVERIFY(m.windowDue(2.0));
        // 20 pictures, 7 late, busy 0.75: a strike. 6 late: not (60 is not above 60).
        m.addDecodeSeconds(1.5);
        QVERIFY(!m.check(2.0, 13, 7));
        QCOMPARE(m.strikes(), 1);
        m.addDecodeSeconds(1.5);
        QVERIFY(!m.check(4.0, 14, 6));
        QCOMPARE(m.strikes(), 0);
        // 11 pictures never strike.
        m.addDecodeSeconds(1.9);
        m.check(6.0, 0, 11);
        QCOMPARE(m.strikes(), 0);
        // Two strikes in a row: a notice, then at most one per 15 s.
        m.addDecodeSeconds(1.9);
        QVERIFY(!m.check(8.0, 10, 10));
        m.addDecodeSeconds(1.9);
        QVERIFY(m.check(10.0, 10, 10));
        QCOMPARE(m.lastNotice(), 10.0);
        int notices = 0;
        double t = 10.0;
        for (int i = 0; i < 7; ++i) { // up to 24 s
            t += 2.0;
            m.addDecodeSeconds(1.9);
            notices += m.check(t, 10, 10) ? 1 : 0;
        }
        QCOMPARE(notices, 0);
        t += 2.0; // 26 s: more than 15 s after the last notice
        m.addDecodeSeconds(1.9);
        QVERIFY(m.check(t, 10, 10));
        QVERIFY(m.busy() > 0.9);
    }

    void behindLiveSkip()
    {
        BehindLive b;
        // Steady arrival: no lag.
        double now = 100.0;
        double pts = 0.0;
        for (int i = 0; i < 100; ++i, now += 0.04, pts += 0.04)
            QVERIFY(b.onPacket(now, pts, false, 0.0, -1e9).action == BehindLive::Action::Decode);
        // The lag rises to 1.5 s and stays: the skip starts a little over 2 s later.
        now += 1.5;
        double skipAt = -1;
        double markAt = now;
        for (int i = 0; i < 100; ++i, now += 0.04, pts += 0.04) {
            const auto r = b.onPacket(now, pts, false, 0.0, -1e9);
            if (r.startedSkip) {
                skipAt = now;
                QCOMPARE(QString::number(r.lag, 'f', 1), QStringLiteral("1.5"));
                QVERIFY(r.action == BehindLive::Action::Drop);
                break;
            }
        }
        QVERIFY(skipAt > markAt + 2.0 && skipAt < markAt + 2.1);
        // Non-keyframes are dropped; a keyframe with a lag still 1.5 s waits until
        // 1.5 s into the skip.
        QVERIFY(b.onPacket(now + 0.04, pts, true, 0.0, -1e9).action == BehindLive::Action::Drop);
        QVERIFY(b.onPacket(now + 0.5, pts + 0.05, false, 0.0, -1e9).action == BehindLive::Action::Drop);
        QVERIFY(b.onPacket(now + 1.6, pts + 0.1, true, 0.0, -1e9).action == BehindLive::Action::ResumeAndDecode);
        QVERIFY(!b.skipping());

        // A lag above 6 s skips at once (after the first 3 s of the call).
        BehindLive far;
        far.onPacket(10.0, 0.0, false, 0.0, -1e9);
        QVERIFY(!far.onPacket(12.0, 2.0, false, 0.0, -1e9).startedSkip);
        const auto r = far.onPacket(19.5, 3.0, false, 0.0, -1e9);
        QVERIFY(r.startedSkip);
        // A keyframe that is back near live ends the skip early.
        QVERIFY(far.onPacket(19.6, 9.6, true, 0.0, -1e9).action == BehindLive::Action::ResumeAndDecode);
    }

    void behindLiveRebaseAndNotices()
    {
        // A jump of more than 30 s re-bases the offset: no skip.
        BehindLive b;
        double now = 0.0, pts = 0.0;
        for (int i = 0; i < 200; ++i, now += 0.04, pts += 0.04)
            b.onPacket(now, pts, false, 0.0, -1e9);
        pts -= 40.0;
        for (int i = 0; i < 200; ++i, now += 0.04, pts += 0.04)
            QVERIFY(!b.onPacket(now, pts, false, 0.0, -1e9).startedSkip);

        // Two skips within 20 s while busy: a notice; a third within 15 s: none.
        BehindLive c;
        c.onPacket(0.0, 0.0, false, 0.8, -1e9);
        auto skipOnce = [&](double at, double lastNotice) {
            const auto r = c.onPacket(at, at - 7.0, false, 0.8, lastNotice); // 7 s behind
            c.onPacket(at + 0.01, at + 0.01, true, 0.8, lastNotice);         // back at live: resume
            return r;
        };
        const auto first = skipOnce(5.0, -1e9);
        QVERIFY(first.startedSkip && !first.notice);
        const auto second = skipOnce(10.0, -1e9);
        QVERIFY(second.startedSkip && second.notice);
        const auto third = skipOnce(15.0, 10.0);
        QVERIFY(third.startedSkip && !third.notice);
        QCOMPARE(c.skipCount(), 3);
    }

    void reconnectSchedule()
    {
        for (int done = 0; done < 3; ++done) {
            const ReconnectStep s = nextReconnect(done, done % 2 == 0);
            QVERIFY(s.kind == ReconnectStep::Kind::Restart);
            QCOMPARE(s.attempt, done + 1);
            QCOMPARE(s.delayMs, 1200 * (done + 1));
        }
        // After three the call ends, and says whether pictures had ever come.
        QVERIFY(nextReconnect(3, true).kind == ReconnectStep::Kind::GiveUp);
        QCOMPARE(nextReconnect(3, true).headline, QStringLiteral("Lost the stream"));
        QCOMPARE(nextReconnect(3, false).headline, QStringLiteral("No video from this camera"));
        QVERIFY(nextReconnect(0, true).why != nextReconnect(0, false).why);
    }

    void continuityFoldsJumps()
    {
        Continuity c;
        QCOMPARE(c.apply(10.0, 0.04), 10.0);
        QCOMPARE(c.apply(10.04, 0.04), 10.04);
        // Back by 3 s: previous + 0.04, and later pictures follow on.
        QVERIFY(qFuzzyCompare(c.apply(7.08, 0.04), 10.08));
        QVERIFY(qFuzzyCompare(c.apply(7.12, 0.04), 10.12));
        // Ahead by 4.9 s is kept; ahead by 5.1 s is folded.
        QVERIFY(qFuzzyCompare(c.apply(12.0, 0.04), 15.0));
        QVERIFY(qFuzzyCompare(c.apply(17.1, 0.04), 15.04));
        c.forget();
        QCOMPARE(c.apply(3.0, 0.04), 3.0);
    }

    void frameRateCap()
    {
        QVERIFY(!capSkips(10.0, std::nullopt, 1.0));
        QVERIFY(!capSkips(0.0, 1.0, 1.001));
        // With 10 fps, pictures 25 ms apart are thinned to one in four.
        int passed = 0;
        std::optional<double> last;
        for (int i = 0; i < 40; ++i) {
            const double t = i * 0.025;
            if (!capSkips(10.0, last, t)) {
                ++passed;
                last = t;
            }
        }
        QCOMPARE(passed, 10);
        QVERIFY(capSkips(10.0, 1.0, 1.095));
        QVERIFY(!capSkips(10.0, 1.0, 1.097));
        QVERIFY(!capSkips(10.0, 1.0, 0.5)); // going backwards (a seek) never skips
    }

    void outputSizes()
    {
        QCOMPARE(rgbOutputSize(1920, 1080, 300, 200), QSize(354, 200));
        QCOMPARE(rgbOutputSize(100, 50, 1000, 1000), QSize(100, 50));
        QCOMPARE(rgbOutputSize(20, 10, 10, 5), QSize(16, 16));
        QCOMPARE(rgbOutputSize(1280, 720, 0, 300), QSize(1280, 720));
    }

    void inputKindsTokenAndMasking()
    {
        QVERIFY(classifyInput(QStringLiteral("RTSP://cam/x")) == InputKind::Rtsp);
        QVERIFY(classifyInput(QStringLiteral("rtsps://cam/x")) == InputKind::Rtsp);
        QVERIFY(isRtsps(QStringLiteral("RTSPS://cam")));
        QVERIFY(classifyInput(QStringLiteral("https://srv/mediamtx/hls/abc/index.m3u8")) == InputKind::RelayHls);
        QVERIFY(classifyInput(QStringLiteral("https://srv/MEDIAMTX/hls/abc/index.m3u8")) == InputKind::OtherHls);
        QVERIFY(classifyInput(QStringLiteral("kvr-inline://playlist.m3u8")) == InputKind::OtherHls);

        // The token goes to the server's own host only, never to the relay's
        // route (however spelt); private-range addresses appear only as text.
        const QString tok = QStringLiteral("T0K"), own = QStringLiteral("srv.example");
        QVERIFY(tokenAllowed(QUrl(QStringLiteral("https://srv.example/cloud/seg1.ts")), tok, own));
        QVERIFY(!tokenAllowed(QUrl(QStringLiteral("https://srv.example/cloud/a")), QString(), own));
        for (const char* other :
             {"https://other.example/cloud/seg1.ts", "https://srv.example/mediamtx/hls/a/index.m3u8",
              "https://srv.example/%6Dediamtx/hls/a/x.ts", "http://192.168.1.10/cloud/a"})
            QVERIFY2(!tokenAllowed(QUrl(QString::fromLatin1(other)), tok, own), other);

        QCOMPARE(maskSecrets(QStringLiteral("rtsp://admin:pa:ss@10.0.0.5:554/ch1")),
                 QStringLiteral("rtsp://admin:***@10.0.0.5:554/ch1"));
        QCOMPARE(maskSecrets(QStringLiteral("rtsp://admin@10.0.0.5/ch1")), QStringLiteral("rtsp://admin@10.0.0.5/ch1"));
        QCOMPARE(maskSecrets(QStringLiteral("rtsp://10.0.0.5/ch1")), QStringLiteral("rtsp://10.0.0.5/ch1"));
        QCOMPARE(shortName(QUrl(QStringLiteral("http://h/a/b/seg7?x=1"))), QStringLiteral("seg7"));
    }

    void ffmpegLogFilter()
    {
        QVERIFY(ffmpegMessageDropped(AV_LOG_INFO, "anything"));
        QVERIFY(!ffmpegMessageDropped(AV_LOG_WARNING, "real trouble"));
        QVERIFY(ffmpegMessageDropped(AV_LOG_ERROR, "error while decoding MB %d %d"));
        QVERIFY(ffmpegMessageDropped(AV_LOG_ERROR, "concealing %d DC"));

        QCOMPARE(cleanFfmpegLine(QStringLiteral("  [rtsp @ 0x55cb184c9480] method DESCRIBE failed  ")),
                 QStringLiteral("[rtsp @ ] method DESCRIBE failed"));
        QCOMPARE(cleanFfmpegLine(QStringLiteral("open rtsp://user:secret@h/x failed")),
                 QStringLiteral("open rtsp://user:***@h/x failed"));
        QCOMPARE(cleanFfmpegLine(QStringLiteral("open rtsp://user@h/x")), QStringLiteral("open rtsp://user@h/x"));

        RepeatFolder f;
        int logged = 0, notices = 0;
        for (int i = 0; i < 60; ++i) {
            const auto out = f.feed(QStringLiteral("same"));
            if (out && *out == QStringLiteral("same"))
                ++logged;
            else if (out)
                ++notices;
        }
        QCOMPARE(logged, 50); // the first and 49 repeats
        QCOMPARE(notices, 1);
        QCOMPARE(*f.feed(QStringLiteral("other")), QStringLiteral("other"));
        QCOMPARE(*f.feed(QStringLiteral("same")), QStringLiteral("same"));
    }

    void memSource()
    {
        MemSource m(QByteArray("0123456789"));
        uint8_t buf[4];
        QCOMPARE(m.read(buf, 4), 4);
        QCOMPARE(m.seek(0, AVSEEK_SIZE), int64_t(10));
        QCOMPARE(m.seek(-2, SEEK_END), int64_t(8));
        QCOMPARE(m.read(buf, 4), 2);
        QCOMPARE(m.read(buf, 4), AVERROR_EOF);
        QCOMPARE(m.seek(11, SEEK_SET), int64_t(-1));
        QCOMPARE(m.seek(-1, SEEK_SET), int64_t(-1));
        QCOMPARE(m.seek(-3, SEEK_CUR), int64_t(7));
    }

    void secureAddressRewrite()
    {
        // FFmpeg speaks plain RTSP to the tunnel's loopback port; the user, the
        // password (encoded as given), the path and the query stay.
        QCOMPARE(
            TlsTunnel::localAddress(QStringLiteral("rtsps://tk%40user:p%2Fw@relay.example:8322/live/abc?x=1"), 40123),
            QStringLiteral("rtsp://tk%40user:p%2Fw@127.0.0.1:40123/live/abc?x=1"));
        QCOMPARE(TlsTunnel::localAddress(QStringLiteral("RTSPS://relay.example/cam"), 5000),
                 QStringLiteral("rtsp://127.0.0.1:5000/cam"));
        qputenv("KVR_TLS_CA_FILE", "/nonexistent/bundle.pem");
        QVERIFY(TlsTunnel::caBundle().isEmpty());
        const QString here = QString::fromUtf8(__FILE__);
        qputenv("KVR_TLS_CA_FILE", here.toUtf8());
        QCOMPARE(TlsTunnel::caBundle(), here);
        qunsetenv("KVR_TLS_CA_FILE");
    }
};

KVR_TEST_MAIN(PlayerRules)
#include "tst_player_rules.moc"
