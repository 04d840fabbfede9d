// The player's rules without FFmpeg, threads or sockets: pacing, the sound
// clock's give-up, read-ahead, overload windows, the behind-live skip, the
// reconnect schedule, the hardware watch, continuity, the frame-rate cap,
// picture sizes, input kinds, the token rule, masking, stale live playlists,
// FFmpeg's log filter, the kinds of failure of FFmpeg's and HTTP's codes and
// the decode settings, the buffers converted pictures are made in. Last, with
// a thread of its own, the heap the program sets up: memory an ended thread
// freed goes back to the system.

#include "app/core/Settings.h"
#include "tests/support/TestKit.h"
#include "video/DecodeSettings.h"
#include "video/FfmpegLog.h"
#include "video/FfmpegPlayer.h"
#include "video/Pacing.h"
#include "video/PictureConverter.h"
#include "video/PlayerFailure.h"
#include "video/StreamInput.h"
#include "video/TlsTunnel.h"
#include "video/VideoStage.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>

#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

using namespace kvr::core;
using namespace kvr::video;

using namespace kvr::video;
using Kind = ReconnectSchedule::Decision::Kind;

namespace {

class FakeSound : public SoundClockSource {
public:
    int queued = 0;
    double played = 0.0;
    int queuedBytes() override { return queued; }
    double playedSeconds() override { return played; }
    void clear() override { queued = 0, played = 0.0; }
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
    Paced(double rate, bool soundClock) : pacer(rate, soundClock, &sound, 0.0) {}
    void pass(std::deque<PendingPicture>& q, double now, bool catchUp = false)
    {
        pacer.pass(q, now, catchUp, [&](PendingPicture&& p) {
            shown.push_back(p.pts);
            trail << QString::asprintf("%.3f@%.3f", p.pts, now);
        });
    }
    FakeSound sound;
    Pacer pacer;
    std::vector<double> shown;
    QStringList trail; // "pts@now" of each picture shown
};

ReconnectSchedule::Ended ended(int generation, bool hadPicture, const QString& failure = QString(),
                               PlayerFailure kind = PlayerFailure::None)
{
    return {generation, hadPicture, failure.isEmpty(), false, failure, kind};
}

} // namespace

class PlayerRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // On the wall clock, with no clock yet, the first picture goes at once and
    // starts the clock; 5 ms ahead waits, 4 ms ahead is shown; of two queued
    // pictures both due, the first is dropped and counted late (the very first
    // has no clock). At rate 2, 40 ms of media take 20 ms; far ahead (a
    // timestamp jump) the clock starts again from that picture. A picture 2 s
    // late moves the clock so that it is due now; it still goes unshown
    // because its successor was due too, and that successor then keeps its own
    // spacing instead of being dropped in turn. With RTSP catch-up the clock
    // stays: late pictures with a due successor go.
    void wallClockPacing()
    {
        struct Step {
            std::vector<double> add;
            double now;
        };
        struct Row {
            double rate;
            bool catchUp;
            std::vector<Step> steps;
            const char* shown;
        };
        const Row rows[] = {
            {1.0,
             false,
             {{{0.0, 0.04}, 100.0}, {{}, 100.035}, {{}, 100.036}, {{0.08, 0.12}, 100.125}},
             "0.000@100.000 0.040@100.036 0.120@100.125 on time 2, late 1, resets 0"},
            {2.0,
             false,
             {{{1.0, 1.04}, 10.0}, {{}, 10.015}, {{}, 10.02}, {{60.0}, 10.1}, {{}, 10.11}},
             "1.000@10.000 1.040@10.020 60.000@10.110 on time 1, late 0, resets 1"},
            {1.0, false, {{{0.0}, 0.0}, {{0.04, 0.08}, 2.04}, {{}, 2.07}, {{}, 2.08}}, "0.000@0.000 0.080@2.080 "},
            {1.0, true, {{{0.0}, 0.0}, {{0.04, 0.08}, 2.04}}, "0.000@0.000 0.080@2.040 "}};
        for (const Row& r : rows) {
            Paced p(r.rate, false);
            std::deque<PendingPicture> q;
            for (const Step& step : r.steps) {
                for (double t : step.add)
                    q.push_back(PendingPicture{QImage(), t, nullptr});
                p.pass(q, step.now, r.catchUp);
            }
            int onTime = 0, late = 0;
            p.pacer.takeCounts(onTime, late);
            p.trail << QStringLiteral("on time %1, late %2, resets %3").arg(onTime).arg(late).arg(p.pacer.resets());
            const QString got = p.trail.join(QLatin1Char(' ')); // the late rows leave the counts out
            QVERIFY2(got.startsWith(QLatin1String(r.shown)), qPrintable(got));
        }
    }

    void soundClockWaitsForFirstSound()
    {
        Paced p(1.0, true);
        p.pacer.firstPictureDecoded(0.0);
        auto q = pictures({0.0, 0.04});
        p.pass(q, 0.0); // the first at once, the next waits for sound
        p.sound.queued = 4000;
        p.pacer.soundWritten(0.0, 0.5);
        p.sound.played = 0.03;
        p.pass(q, 0.55);
        QCOMPARE(p.shown.size(), size_t(1));
        p.sound.played = 0.037;
        p.pass(q, 0.56);
        QCOMPARE(p.shown.size(), size_t(2));
        // A pause of 10 s is not sound that stood still.
        p.pacer.resumedAfter(10.0);
        q = pictures({0.3});
        p.pass(q, 10.6);
        QVERIFY(p.pacer.soundClockOn());
    }

    // Sound that never starts the clock (none comes, or it comes without
    // times) or an output that holds sound but stops pulling it: the clock
    // moves to the wall after 2 s (never started) or 1 s (started), and the
    // front picture goes at once.
    void soundGivesUpForTheWallClock()
    {
        for (const auto& [name, started, queued, holdsUntil, givenUpAt] :
             {std::tuple{"never comes", false, 0, 1.9, 2.1},
              {"without times", false, 8000, 1.9, 2.1},
              {"output stops pulling", true, 100000, 0.9, 1.1}}) {
            Paced p(1.0, true);
            p.pacer.firstPictureDecoded(0.0);
            p.sound.queued = queued;
            if (started)
                p.pacer.soundWritten(0.0, 0.0);
            auto q = pictures({0.0, 0.04, 0.08});
            for (double now = 0.0; now <= holdsUntil; now += 0.1) {
                if (queued) // writes that go nowhere still refresh the watchdog
                    p.pacer.soundWritten(started ? 0.9 : -1.0, now);
                p.pass(q, now);
            }
            QVERIFY2(p.pacer.soundClockOn() && p.shown.size() == 1, name);
            p.pass(q, givenUpAt);
            QVERIFY2(p.pacer.takeGaveUp() && !p.pacer.soundClockOn() && p.shown.size() == 2, name);
        }
    }

    // Full at 0.35 s of pictures or more than three keyframes; while the
    // output waits for its first sound, reading goes on, but never without bound.
    void readAheadLimits()
    {
        FakeSound sound;
        const Pacer waiting(1.0, true, &sound, 0.0);
        for (const auto& [count, spacing, keyframesOnly, full] : {std::tuple{2, 0.3, false, false},
                                                                  {2, 0.4, false, true},
                                                                  {3, 1.0, true, false},
                                                                  {4, 1.0, true, true},
                                                                  {48, 0.001, false, true}}) {
            std::deque<PendingPicture> q;
            for (int i = 0; i < count; ++i)
                q.push_back(PendingPicture{QImage(), i * spacing, nullptr});
            QCOMPARE(Pacer::queueFull(q, 0.35, keyframesOnly), full);
            QCOMPARE(waiting.holdReading(q, 0.35, keyframesOnly), count >= 48);
        }
    }

    // 20 pictures, 7 late, busy 0.75: a strike; 6 late is not (60 is not more
    // than 60); 11 pictures never strike. Two strikes in a row: a notice,
    // then none for 15 s.
    void overloadWindows()
    {
        for (const auto& [onTime, late, busy, strike] :
             {std::tuple{13, 7, 0.75, true}, {14, 6, 0.75, false}, {10, 10, 0.7, false}, {0, 11, 0.95, false}}) {
            OverloadMeter m(0.0);
            QVERIFY(!m.windowDue(1.9));
            m.addDecodeSeconds(busy * 2.0);
            QVERIFY(!m.check(2.0, onTime, late));
            m.addDecodeSeconds(busy * 2.0);
            QCOMPARE(m.check(4.0, onTime, late), strike);
        }
        OverloadMeter m(0.0);
        QList<double> notices;
        for (double t = 2.0; t <= 26.0; t += 2.0) {
            m.addDecodeSeconds(1.9);
            if (m.check(t, 10, 10))
                notices << t;
        }
        QCOMPARE(notices, (QList<double>{4.0, 20.0}));
    }

    void behindLiveSkip()
    {
        using A = BehindLive::Action;
        BehindLive b;
        // Steady arrival: no lag. Then the lag rises to 1.5 s and stays: the
        // skip starts a little over 2 s later.
        double now = 100.0, pts = 0.0;
        for (int i = 0; i < 100; ++i, now += 0.04, pts += 0.04)
            QVERIFY(b.onPacket(now, pts, false, 0.0, -1e9).action == A::Decode);
        now += 1.5;
        const double markAt = now;
        BehindLive::Result r;
        for (; !r.startedSkip; now += 0.04, pts += 0.04)
            r = b.onPacket(now, pts, false, 0.0, -1e9);
        QVERIFY(now > markAt + 2.0 && now < markAt + 2.2);
        QCOMPARE(QString::number(r.lag, 'f', 1), QStringLiteral("1.5"));
        // Only a keyframe ends it: near live, or any one 1.5 s into the skip.
        QVERIFY(b.onPacket(now + 0.04, pts, true, 0.0, -1e9).action == A::Drop);
        QVERIFY(b.onPacket(now + 1.6, pts + 0.1, false, 0.0, -1e9).action == A::Drop);
        QVERIFY(b.onPacket(now + 1.64, pts + 0.14, true, 0.0, -1e9).action == A::ResumeAndDecode);

        // A lag above 6 s skips at once (after the first 3 s of the call);
        // back near live, a keyframe ends it early, any other packet does not.
        BehindLive far;
        far.onPacket(10.0, 0.0, false, 0.0, -1e9);
        QVERIFY(!far.onPacket(12.0, 2.0, false, 0.0, -1e9).startedSkip);
        QVERIFY(far.onPacket(19.5, 3.0, false, 0.0, -1e9).startedSkip);
        QVERIFY(far.onPacket(19.55, 9.55, false, 0.0, -1e9).action == A::Drop);
        QVERIFY(far.onPacket(19.6, 9.6, true, 0.0, -1e9).action == A::ResumeAndDecode);

        // A jump of more than 30 s re-bases the offset: no skip.
        BehindLive jump;
        now = pts = 0.0;
        for (int i = 0; i < 400; ++i, now += 0.04, pts += 0.04)
            QVERIFY(!jump.onPacket(now, i == 200 ? (pts -= 40.0) : pts, false, 0.0, -1e9).startedSkip);

        // Two skips within 20 s while busy: a notice; a third within 15 s: none.
        BehindLive c;
        c.onPacket(0.0, 0.0, false, 0.8, -1e9);
        auto skipOnce = [&](double at, double lastNotice) {
            const auto res = c.onPacket(at, at - 7.0, false, 0.8, lastNotice); // 7 s behind
            c.onPacket(at + 0.01, at + 0.01, true, 0.8, lastNotice);           // back at live: resume
            return res;
        };
        QVERIFY(!skipOnce(5.0, -1e9).notice);
        QVERIFY(skipOnce(10.0, -1e9).notice);
        const auto third = skipOnce(15.0, 10.0);
        QVERIFY(third.startedSkip && !third.notice);
    }

    // Drops are restarted after 1.2, 2.4 and 3.6 s, then given up with a text
    // that says whether pictures had come. Notices of a thread that is no
    // longer current, or of a stopped playback, change nothing.
    void reconnectSchedule()
    {
        for (const bool hadPicture : {true, false}) {
            const QString why =
                hadPicture ? QStringLiteral("The connection dropped") : QStringLiteral("No picture yet");
            ReconnectSchedule schedule;
            schedule.started(1, true, false);
            for (int n = 1; n <= 3; ++n) {
                const auto d = schedule.ended(ended(n, hadPicture), true);
                QVERIFY(d.kind == Kind::Schedule);
                QCOMPARE(QVariantList({d.attempt, d.delayMs, d.why}), QVariantList({n, n * 1200, why}));
                QVERIFY(schedule.restartDue(n));
                schedule.started(n + 1, false, false);
                QVERIFY(!schedule.restartDue(n));
            }
            const auto gaveUp = schedule.ended(ended(4, hadPicture), true);
            QCOMPARE(gaveUp.headline,
                     hadPicture ? QStringLiteral("Lost the stream") : QStringLiteral("No video from this camera"));
            QCOMPARE(gaveUp.failure, PlayerFailure::Dropped);
        }
        // A live playlist that stopped moving on is a stream that stopped,
        // said as such from the first restart to the last: not a drop.
        ReconnectSchedule stopped;
        stopped.started(1, true, true);
        for (int n = 1; n <= 3; ++n) {
            ReconnectSchedule::Ended e = ended(n, true);
            e.stopped = true;
            const auto d = stopped.ended(e, true);
            QVERIFY(d.kind == Kind::Schedule && d.stopped && d.why == QStringLiteral("No new picture"));
            stopped.started(n + 1, false, true);
        }
        ReconnectSchedule::Ended last = ended(4, true);
        last.stopped = true;
        const auto stoppedForGood = stopped.ended(last, true);
        QCOMPARE(QStringList({stoppedForGood.headline, stoppedForGood.detail}),
                 QStringList({"Picture stopped", "The stream stopped sending new pictures."}));
        QCOMPARE(stoppedForGood.failure, PlayerFailure::Stopped);
        // Without restarts a drop just ends; a hardware fallback always restarts.
        ReconnectSchedule schedule;
        schedule.started(5, true, false);
        QVERIFY(schedule.ended(ended(5, true), false).kind == Kind::Nothing);
        QVERIFY(schedule.ended({5, false, true, true, QString()}, false).kind == Kind::RestartNow); // for software

        ReconnectSchedule stale;
        stale.started(1, true, false);
        stale.started(2, true, false);
        QVERIFY(stale.ended(ended(1, true), true).kind == Kind::Nothing && !stale.restartDue(1));
        stale.stopped();
        QVERIFY(stale.ended(ended(2, true), true).kind == Kind::Nothing && !stale.restartDue(2));
    }

    // A failure to open is reported at once, except while reconnecting, when
    // it spends the next attempt; the last attempt's failure is reported.
    void failuresWhileReconnecting()
    {
        const QString refused = QStringLiteral("Connection refused");
        const PlayerFailure kind = PlayerFailure::Refused;
        ReconnectSchedule schedule;
        schedule.started(1, true, false);
        const auto first = schedule.ended(ended(1, false, refused, kind), true);
        QVERIFY(first.kind == Kind::GiveUp && first.failure == kind);
        schedule.started(2, true, false);
        QVERIFY(schedule.ended(ended(2, true), true).kind == Kind::Schedule);
        for (int n = 3; n <= 5; ++n) {
            schedule.started(n, false, false);
            const auto d = schedule.ended(ended(n, false, refused, kind), true);
            if (n < 5)
                QVERIFY(d.kind == Kind::Schedule && d.attempt == n - 1);
            else
                QVERIFY(d.kind == Kind::GiveUp && d.detail == refused && d.failure == kind);
        }
    }

    // RTSP and HTTP replies reach us as FFmpeg's codes (a reply FFmpeg has
    // no code of its own for is one of its two catch-alls), HLS fetches as
    // the HTTP status (0: no reply gives that code).
    void failureKinds()
    {
        using F = PlayerFailure;
        const struct {
            int averror, status;
            F kind;
        } rows[] = {{AVERROR(ECONNREFUSED), 0, F::Refused},
                    {AVERROR(ETIMEDOUT), 0, F::TimedOut},
                    {AVERROR(ENETUNREACH), 0, F::Unreachable},
                    {AVERROR(EHOSTUNREACH), 0, F::Unreachable},
                    {AVERROR_HTTP_BAD_REQUEST, 400, F::Other},
                    {AVERROR_HTTP_UNAUTHORIZED, 401, F::Unauthorized},
                    {AVERROR_HTTP_FORBIDDEN, 403, F::Forbidden},
                    {AVERROR_HTTP_NOT_FOUND, 404, F::NotFound},
                    {AVERROR_HTTP_OTHER_4XX, 453, F::ClientError},
                    {AVERROR_HTTP_OTHER_4XX, 429, F::ClientError},
                    {AVERROR_HTTP_OTHER_4XX, 499, F::ClientError},
                    {AVERROR_HTTP_SERVER_ERROR, 500, F::ServerError},
                    {AVERROR_HTTP_SERVER_ERROR, 599, F::ServerError},
                    {AVERROR(EIO), 0, F::Other},
                    {AVERROR_INVALIDDATA, 302, F::Other},
                    {AVERROR_EOF, 600, F::Other}};
        for (const auto& r : rows) {
            QCOMPARE(failureFromAverror(r.averror), r.kind);
            QCOMPARE(failureFromStatus(r.status), r.status ? r.kind : F::Other);
        }
    }

    // The count goes back to zero after 10 s of footage not shown before: an
    // RTSP session starts its own clock, so all of it is new; on a continuous
    // timeline (HLS) old footage played again is not.
    void recoveryNeedsNewFootage()
    {
        for (const auto& [name, continuous, from, to, count] : {std::tuple{"rtsp, 9 s", false, 0.0, 9.0, 1},
                                                                {"rtsp, 10 s", false, 0.0, 10.0, 0},
                                                                {"hls, old again", true, 80.0, 100.0, 1},
                                                                {"hls, 9 s new", true, 95.0, 109.0, 1},
                                                                {"hls, 10 s new", true, 95.0, 110.0, 0}}) {
            ReconnectSchedule schedule;
            schedule.started(1, true, continuous);
            schedule.picture(1, 90.0);
            schedule.picture(1, 100.0);
            QVERIFY(schedule.ended(ended(1, true), true).kind == Kind::Schedule);
            schedule.started(2, false, continuous);
            schedule.picture(1, 200.0); // a late picture of the old thread
            for (double t = from; t <= to + 1e-9; t += 0.5)
                schedule.picture(2, t);
            QVERIFY2(schedule.count() == count, name);
        }
        // play() of the live stream played last goes on from what was shown
        // (HLS); another stream, a recording or an RTSP session starts afresh.
        ReconnectSchedule again;
        again.started(1, true, true);
        again.picture(1, 100.0);
        again.started(2, true, true, true);
        QCOMPARE(again.shownBefore(), std::optional<double>(100.0));
        again.picture(2, 104.0);
        again.started(3, true, true, true);
        QCOMPARE(again.shownBefore(), std::optional<double>(104.0));
        again.started(4, true, true, false);
        QVERIFY(!again.shownBefore());
        again.picture(4, 200.0);
        again.started(5, true, false, true);
        QVERIFY(!again.shownBefore());
    }

    // 150 empty packets give hardware decoding up, unless a picture came;
    // timestamps that jump back, or ahead by more than 5 s, are folded.
    void hardwareWatchAndContinuity()
    {
        HardwareWatch none, late;
        for (int i = 1; i < 150; ++i)
            QVERIFY(!none.packetDone(false) && !late.packetDone(false));
        QVERIFY(none.packetDone(false) && !late.packetDone(true));
        for (int i = 0; i < 500; ++i)
            QVERIFY(!late.packetDone(false));

        Continuity c;
        QStringList out;
        for (double pts : {10.0, 10.04, 7.08, 7.12, 12.0, 17.1})
            out << QString::number(c.apply(pts, 0.04), 'f', 2);
        c.forget();
        out << QString::number(c.apply(3.0, 0.04), 'f', 2);
        QCOMPARE(out.join(QLatin1Char(' ')), QStringLiteral("10.00 10.04 10.08 10.12 15.00 15.04 3.00"));
    }

    void frameRateCapAndSizes()
    {
        // With 10 a second, pictures 25 ms apart are thinned to one in four.
        int passed = 0;
        std::optional<double> last;
        for (int i = 0; i < 40; ++i)
            if (!capSkips(10.0, last, i * 0.025))
                ++passed, last = i * 0.025;
        QCOMPARE(passed, 10);
        QVERIFY(capSkips(10.0, 1.0, 1.095) && !capSkips(10.0, 1.0, 1.097));
        QVERIFY(!capSkips(10.0, 1.0, 0.5)); // going backwards (a seek) never skips
        QVERIFY(!capSkips(0.0, 1.0, 1.001));

        // A surface that crops gets pictures that cover its size...
        QCOMPARE(rgbOutputSize(1920, 1080, 300, 200, true), QSize(354, 200));
        QCOMPARE(rgbOutputSize(100, 50, 1000, 1000, true), QSize(100, 50));
        QCOMPARE(rgbOutputSize(20, 10, 10, 5, true), QSize(16, 16));
        QCOMPARE(rgbOutputSize(1280, 720, 0, 300, true), QSize(1280, 720));
        // ...one that shows the whole picture pictures that fit, which it
        // draws as they come, without scaling them again.
        QCOMPARE(rgbOutputSize(1920, 1080, 300, 200, false), QSize(300, 168));
        QCOMPARE(rgbOutputSize(100, 50, 1000, 1000, false), QSize(100, 50));
        for (const QSize tile :
             {QSize(760, 414), QSize(1000, 1000), QSize(333, 187), QSize(301, 240), QSize(640, 480)}) {
            const QSize out = rgbOutputSize(1280, 720, tile.width(), tile.height(), false);
            const QRect drawn = VideoStage::pictureRect(out, tile, false);
            QVERIFY2(VideoStage::drawsUnscaled(out, drawn.size()),
                     qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                    .arg(out.width())
                                    .arg(out.height())
                                    .arg(tile.width())
                                    .arg(tile.height())));
        }
    }

    void inputKindsTokenAndMasking()
    {
        const QList<QPair<const char*, InputKind>> kinds{
            {"RTSP://cam/x", InputKind::Rtsp},
            {"rtsps://cam/x", InputKind::Rtsp},
            {"https://srv/mediamtx/hls/abc/index.m3u8", InputKind::RelayHls},
            {"https://srv/MEDIAMTX/hls/abc/index.m3u8", InputKind::OtherHls},
            {"kvr-inline://playlist.m3u8", InputKind::OtherHls}};
        for (const auto& [url, kind] : kinds)
            QVERIFY2(classifyInput(QString::fromLatin1(url)) == kind, url);
        QVERIFY(isRtsps(QStringLiteral("RTSPS://cam")));

        // The token goes to the server's own origin only (scheme, host and
        // port), never to the relay's route (however spelt), nor to another
        // port or scheme of the same host; private-range addresses appear
        // only as text.
        const QString tok = QStringLiteral("T0K"), own = QStringLiteral("https://srv.example");
        for (const char* same : {"https://srv.example/cloud/seg1.ts", "HTTPS://SRV.example:443/cloud/seg1.ts"})
            QVERIFY2(tokenAllowed(QUrl(QString::fromLatin1(same)), tok, own), same);
        QVERIFY(tokenAllowed(QUrl(QStringLiteral("http://[::1]:8080/a")), tok, QStringLiteral("http://[::1]:8080")));
        QVERIFY(!tokenAllowed(QUrl(QStringLiteral("https://srv.example/cloud/a")), QString(), own));
        for (const char* other :
             {"https://other.example/cloud/seg1.ts", "https://srv.example/mediamtx/hls/a/index.m3u8",
              "https://srv.example/%6Dediamtx/hls/a/x.ts", "http://192.168.1.10/cloud/a",
              "https://srv.example:8443/cloud/seg1.ts", "http://srv.example/cloud/seg1.ts",
              "http://srv.example:443/cloud/seg1.ts"})
            QVERIFY2(!tokenAllowed(QUrl(QString::fromLatin1(other)), tok, own), other);
        // An origin that names no scheme or host takes the token nowhere.
        for (const char* origin : {"srv.example", "", "ftp://srv.example"})
            QVERIFY2(!tokenAllowed(QUrl(QStringLiteral("https://srv.example/a")), tok, QString::fromLatin1(origin)),
                     origin);
        QVERIFY(!tokenAllowed(QUrl(QStringLiteral("http://127.0.0.1:8081/a")), tok,
                              QStringLiteral("http://127.0.0.1:8080")));

        QCOMPARE(maskSecrets(QStringLiteral("rtsp://admin:pa:ss@10.0.0.5:554/ch1")),
                 QStringLiteral("rtsp://admin:***@10.0.0.5:554/ch1"));
        QCOMPARE(maskSecrets(QStringLiteral("rtsp://admin@10.0.0.5/ch1")), QStringLiteral("rtsp://admin@10.0.0.5/ch1"));
        QCOMPARE(shortName(QUrl(QStringLiteral("http://h/a/b/seg7?x=1"))), QStringLiteral("seg7"));
    }

    // A live playlist whose last segment stays put for three target durations
    // (at least 3 s) has stopped; finished playlists and variant lists never.
    void stalePlaylists()
    {
        const QByteArray live = "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\na\n#EXTINF:2,\nb\n";
        const QByteArray moved = "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:8\n#EXTINF:2,\nb\n#EXTINF:2,\nc\n";
        const QByteArray variants = "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
        const QByteArray shortTarget = "#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na\n";
        for (const auto& [first, later, after, stale] :
             {std::tuple{live, live, 5.9, false},
              {live, live, 6.1, true},
              {live, moved, 9.0, false},
              {live, live + "#EXTINF:2,\nc\n", 9.0, false},
              {live + "#EXT-X-ENDLIST\n", live + "#EXT-X-ENDLIST\n", 60.0, false},
              {variants, variants, 60.0, false},
              {shortTarget, shortTarget, 3.1, true}}) {
            LivePlaylistWatch watch;
            QVERIFY(!watch.stale(QStringLiteral("u"), first, 100.0));
            QVERIFY(!watch.stale(QStringLiteral("other"), first, 100.0 + after)); // each address on its own
            QVERIFY2(watch.stale(QStringLiteral("u"), later, 100.0 + after) == stale, later.constData());
        }
    }

    void ffmpegLogFilter()
    {
        QVERIFY(ffmpegMessageDropped(AV_LOG_INFO, "anything") && !ffmpegMessageDropped(AV_LOG_WARNING, "real trouble"));
        QVERIFY(ffmpegMessageDropped(AV_LOG_ERROR, "error while decoding MB %d %d")
                && ffmpegMessageDropped(AV_LOG_ERROR, "concealing %d DC"));
        QCOMPARE(cleanFfmpegLine(QStringLiteral("  [rtsp @ 0x55cb184c9480] method DESCRIBE failed  ")),
                 QStringLiteral("[rtsp @ ] method DESCRIBE failed"));
        QCOMPARE(cleanFfmpegLine(QStringLiteral("open rtsp://user:secret@h/x failed")),
                 QStringLiteral("open rtsp://user:***@h/x failed"));

        RepeatFolder f;
        QStringList out;
        for (int i = 0; i < 60; ++i)
            if (const auto line = f.feed(QStringLiteral("same")))
                out << *line;
        QCOMPARE(out.size(), 51); // the first, 49 repeats and one notice
        QCOMPARE(out.last(), QStringLiteral("(previous message repeated many times)"));
        QCOMPARE(*f.feed(QStringLiteral("other")), QStringLiteral("other"));
        QCOMPARE(*f.feed(QStringLiteral("same")), QStringLiteral("same"));
    }

    void memSourceAndSecureAddress()
    {
        MemSource m(QByteArray("0123456789"));
        uint8_t buf[4];
        const QList<int64_t> got{m.read(buf, 4), m.seek(0, AVSEEK_SIZE), m.seek(-2, SEEK_END), m.read(buf, 4),
                                 m.read(buf, 4), m.seek(11, SEEK_SET),   m.seek(-3, SEEK_CUR)};
        QCOMPARE(got, (QList<int64_t>{4, 10, 8, 2, AVERROR_EOF, -1, 7}));

        // FFmpeg speaks plain RTSP to the tunnel's loopback port; the user, the
        // password (encoded as given), the path and the query stay.
        QCOMPARE(
            TlsTunnel::localAddress(QStringLiteral("rtsps://tk%40user:p%2Fw@relay.example:8322/live/abc?x=1"), 40123),
            QStringLiteral("rtsp://tk%40user:p%2Fw@127.0.0.1:40123/live/abc?x=1"));
        qputenv("KVR_TLS_CA_FILE", "/nonexistent/bundle.pem");
        QVERIFY(TlsTunnel::caBundle().isEmpty());
        // A file that exists wherever the suite runs from.
        QTemporaryFile bundle;
        QVERIFY(bundle.open());
        qputenv("KVR_TLS_CA_FILE", QFile::encodeName(bundle.fileName()));
        QCOMPARE(TlsTunnel::caBundle(), bundle.fileName());
        qunsetenv("KVR_TLS_CA_FILE");
    }

    void renderAndHardwareDecodeDecisions()
    {
        const QList<std::tuple<const char*, bool, const char*, bool>> rows{
            {"cpu", true, "Mesa Intel", false},
            {"auto", true, "Mesa Intel", true},
            {"auto", false, "llvmpipe", false},
            {"gpu", false, "llvmpipe", true},
            {"gpu", false, "", false},
            {"CPU", true, "x", true}}; // unknown texts, in any case, follow the probe
        for (const auto& [mode, usable, renderer, gpu] : rows)
            QVERIFY2(DecodeSettings::gpuRenderFor(mode, usable, renderer) == gpu, mode);
        // The setting is read each time it is asked for.
        QSettings& settings = NativeMode::prefs();
        QCOMPARE(Prefs::get(Prefs::kRenderMode), QStringLiteral("auto"));
        settings.setValue(QStringLiteral("renderMode"), QStringLiteral("cpu"));
        QVERIFY(DecodeSettings::current().drawing == DecodeSettings::Drawing::Processor);
        settings.remove(QStringLiteral("renderMode"));

        // KVR_HWDECODE decides when set, read as a C integer; otherwise the
        // setting, on by default.
        const QList<std::pair<const char*, bool>> decode{{"1", true},   {"0", false},  {"0x10", true}, {"0x0", false},
                                                         {"010", true}, {"00", false}, {"yes", false}, {" 2 ", true}};
        Prefs::set(Prefs::kHardwareDecode, false);
        for (const auto& [env, on] : decode) {
            qputenv("KVR_HWDECODE", env);
            QVERIFY2(DecodeSettings::hardwareDecodeAllowed() == on, env);
        }
        qunsetenv("KVR_HWDECODE");
        QCOMPARE(DecodeSettings::hardwareDecodeAllowed(), false);
        Prefs::remove(Prefs::kHardwareDecode.name);
        QCOMPARE(DecodeSettings::hardwareDecodeAllowed(), true);
    }

    // Converted pictures are made in memory used again once they are gone,
    // whichever thread lets go of them, so no picture waits for fresh pages;
    // the pictures in flight each have their own; a few spare ones of the
    // current size are kept, none of another; pictures outlive the buffers.
    void pictureBuffersAreUsedAgain()
    {
        auto buffers = std::make_unique<PictureBuffers>();
        const QSize size(736, 414);
        const uchar* first = nullptr;
        {
            const QImage picture = buffers->take(size);
            QCOMPARE(picture.size(), size);
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            first = picture.constBits();
        }
        QCOMPARE(buffers->spare(), 1);
        QImage again = buffers->take(size);
        QCOMPARE(again.constBits(), first);
        std::vector<QImage> inFlight;
        QSet<const uchar*> distinct{again.constBits()};
        for (int i = 0; i < 8; ++i) {
            inFlight.push_back(buffers->take(size));
            distinct.insert(inFlight.back().constBits());
        }
        QCOMPARE(distinct.size(), 9);
        std::thread([&inFlight] { inFlight.clear(); }).join();
        QCOMPARE(buffers->spare(), 4);
        QImage other = buffers->take(QSize(320, 180));
        QCOMPARE(buffers->spare(), 0);
        again = QImage();
        QCOMPARE(buffers->spare(), 0);
        buffers.reset();
        other.fill(Qt::red);
        QCOMPARE(other.pixelColor(319, 179), QColor(Qt::red));
    }

    // A decode thread frees its decoder's buffers and ends; small pieces it
    // made (the records of its last pictures) are let go of later by the GUI
    // thread. Each piece merges with the free space around it as it is let
    // go (the C library keeps no fast bins), so the ended thread's heap lies
    // free as one stretch and goes back to the system, as does what giving
    // memory back finds free: threads one after another keep the process no
    // larger than before them.
    void memoryOfEndedThreadsIsGivenBackOrTakenUpAgain()
    {
        if (kvrtest::kSanitizedHeap)
            QSKIP("the sanitizers' allocators hold freed memory back on purpose");
        if (kvrtest::residentMiB() < 0)
            QSKIP("reads the resident size from /proc");
        using kvrtest::residentMiB;
        FfmpegPlayer::returnFreedMemory();
        const double before = residentMiB();
        constexpr int kBlocks = 128, kBlockBytes = 200 * 1024; // under the own-mapping bound: from the heap
        const auto decodeThread = [] {
            std::vector<void*> small;
            std::thread([&small] {
                std::vector<void*> big;
                for (int i = 0; i < kBlocks; ++i) {
                    big.push_back(std::malloc(kBlockBytes));
                    for (int at = 0; at < kBlockBytes; at += 4096)
                        static_cast<volatile char*>(big.back())[at] = 1; // resident
                    small.push_back(std::malloc(48));
                }
                for (void* b : big)
                    std::free(b);
            }).join();
            for (void* b : small)
                std::free(b);
            FfmpegPlayer::returnFreedMemory();
        };
        QList<double> kept;
        for (int i = 0; i < 4; ++i) {
            decodeThread();
            kept << residentMiB() - before;
        }
        const QString figures = QStringLiteral("%1 MiB kept after each of %2 MiB")
                                    .arg(QStringList{QString::number(kept[0], 'f', 1), QString::number(kept[1], 'f', 1),
                                                     QString::number(kept[2], 'f', 1), QString::number(kept[3], 'f', 1)}
                                             .join(QLatin1String(", ")))
                                    .arg(kBlocks * 0.2);
        for (const double k : kept)
            QVERIFY2(k < kBlocks * 0.2 * 0.25, qPrintable(figures));
    }
};

// As the program does: the heap is set up before any thread starts.
int main(int argc, char** argv)
{
    FfmpegPlayer::prepareProcessHeap();
    kvrtest::prepareEnvironment("PlayerRules");
    QApplication app(argc, argv);
    kvrtest::prepareApplication();
    QTEST_SET_MAIN_SOURCE_PATH
    PlayerRules tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_player_rules.moc"
