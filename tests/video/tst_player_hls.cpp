// The player on HLS and HTTP input served by our HTTP peer with media made by
// the ffmpeg tool: the in-memory playlist with seeks and loops, the last
// pictures of a recording, the access token's destinations, failures and
// their masked log lines, stopping during a stalled fetch, the frame-rate
// cap, snapshots, YUV output and the hardware decoder's fallbacks.

#include "tests/support/TestKit.h"
#include "tests/video/Peers.h"
#include "video/FfmpegPlayer.h"
#include "video/GpuVideoView.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

class PlayerHls : public QObject {
    Q_OBJECT
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port); }
    QByteArray playlist(const QString& host) const
    {
        QByteArray p = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (int i = 0; i < 3; ++i)
            p += "#EXTINF:2.000000,\n"
                + QStringLiteral("http://%1:%2/vod/seg%3\n").arg(host).arg(server.port).arg(i).toUtf8();
        return p + "#EXT-X-ENDLIST\n";
    }
    void script(const QByteArray& json) { peers::writeScript(scriptPath, json); }

    QTemporaryDir dir;
    QString scriptPath, logPath;
    peers::Peer server;
    std::unique_ptr<FfmpegPlayer> player;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        scriptPath = dir.filePath(QStringLiteral("script.json"));
        logPath = dir.filePath(QStringLiteral("requests.log"));
        script("{}");
        QVERIFY(peers::startHls(server, dir.path(), scriptPath, logPath));
        // The relay's HLS route, same media.
        const QString relay = dir.filePath(QStringLiteral("mediamtx/hls/cam1"));
        QVERIFY(QDir().mkpath(relay));
        for (const QString& f :
             {QStringLiteral("index.m3u8"), QStringLiteral("seg0"), QStringLiteral("seg1"), QStringLiteral("seg2")})
            QVERIFY(QFile::copy(dir.filePath(QStringLiteral("vod/") + f), relay + QLatin1Char('/') + f));
    }

    void cleanupTestCase() { server.stop(); }

    void init()
    {
        script("{}");
        QFile::remove(logPath);
        player = std::make_unique<FfmpegPlayer>();
        player->audioEnabled = false;
        FfmpegPlayer::setHardwareSeam(FfmpegPlayer::HardwareSeam::Real);
    }

    void cleanup() { player.reset(); }

    void inlinePlaylistSeeksAndLoops()
    {
        QSignalSpy duration(player.get(), &FfmpegPlayer::durationKnown);
        QSignalSpy opened(player.get(), &FfmpegPlayer::opened);
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        QList<double> positions;
        connect(player.get(), &FfmpegPlayer::position, this, [&](double s) { positions << s; });
        player->loop = true;
        // The given address is ignored when a playlist is handed over.
        player->play(QStringLiteral("http://127.0.0.1:9/never"), QString(), QString(),
                     playlist(QStringLiteral("127.0.0.1")));
        QVERIFY(duration.wait(20000));
        QVERIFY(qAbs(duration.first().first().toDouble() - 6.0) < 0.2);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 10000);
        // Media times of MPEG-TS start where the muxer put them, not at 0.
        const double start = positions.first();
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > start + 0.3, 10000);

        // Seek to three quarters (4.5 s into the programme; keyframes every second).
        player->seekFraction(0.75);
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() >= start + 3.9, 5000);
        QVERIFY(positions.last() < start + 5.5);

        // The end loops back to the start without a new opening.
        QTRY_VERIFY2_WITH_TIMEOUT(positions.last() < start + 1.0, qPrintable(QString::number(positions.last() - start)),
                                  8000);
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > start + 0.3, 5000);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(status.size(), 0);
        QVERIFY(player->isRunning());
    }

    void recordingEndsWithItsLastPictures()
    {
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        QList<double> positions;
        connect(player.get(), &FfmpegPlayer::position, this, [&](double s) { positions << s; });
        player->rate = 4.0; // quicker on the wall clock
        player->play(base() + QStringLiteral("/vod/index.m3u8"));
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isRunning(), 20000);
        QCoreApplication::processEvents();
        // 6 s at 25 pictures a second; the decoder holds the last ones back
        // (B-frames) until it is drained.
        qInfo() << frames.size() << "pictures, last at" << positions.last() - positions.first();
        QVERIFY2(frames.size() >= 150, qPrintable(QString::number(frames.size())));
        QVERIFY2(positions.last() - positions.first() > 5.9, qPrintable(QString::number(positions.last())));
    }

    void tokenGoesOnlyToTheServersOwnHost()
    {
        kvrtest::LogCapture log;
        const QString secret = QStringLiteral("T0KEN-123");
        auto playUntilPicture = [&](const QString& url, const QString& tokenHost, const QByteArray& inlineText) {
            QFile::remove(logPath);
            QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
            player->play(url, secret, tokenHost, inlineText);
            const bool ok = frames.wait(20000);
            player->stop();
            return ok;
        };
        auto authOf = [&](const QString& pathPart) {
            QStringList out;
            for (const auto& r : peers::readRequests(logPath)) {
                if (r.value(QStringLiteral("path")).toString().contains(pathPart))
                    out << r.value(QStringLiteral("headers"))
                               .toObject()
                               .value(QStringLiteral("Authorization"))
                               .toString();
            }
            return out;
        };

        // The server's own host: playlist and segments carry the token.
        const QStringList bearer{QStringLiteral("Bearer ") + secret};
        QVERIFY(playUntilPicture(base() + QStringLiteral("/vod/index.m3u8"), QStringLiteral("127.0.0.1"), {}));
        QCOMPARE(authOf(QStringLiteral("index.m3u8")), bearer);
        QCOMPARE(authOf(QStringLiteral("seg0")), bearer);

        // Segments on another host get nothing, nor does the relay's HLS route on
        // the server's own host.
        QVERIFY(playUntilPicture(QString(), QStringLiteral("127.0.0.1"), playlist(QStringLiteral("localhost"))));
        QVERIFY(!authOf(QStringLiteral("seg0")).isEmpty());
        QCOMPARE(authOf(QStringLiteral("/vod/")).filter(QStringLiteral("Bearer")), QStringList());
        QVERIFY(playUntilPicture(base() + QStringLiteral("/mediamtx/hls/cam1/index.m3u8"), QStringLiteral("127.0.0.1"),
                                 {}));
        QVERIFY(!authOf(QStringLiteral("mediamtx")).isEmpty());
        QCOMPARE(authOf(QStringLiteral("mediamtx")).filter(QStringLiteral("Bearer")), QStringList());

        // And the token never reaches the log.
        QVERIFY2(peers::leaked(log, {secret}).isEmpty(), qPrintable(peers::leaked(log, {secret})));
    }

    void failuresAreReportedAndMasked()
    {
        kvrtest::LogCapture log;
        script(R"({"rules":[{"match":"locked.m3u8","statuses":[403]}]})");
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->autoReconnect = true;
        player->play(QStringLiteral("http://viewer:pa55word@127.0.0.1:%1/vod/locked.m3u8").arg(server.port));
        QVERIFY(status.wait(20000));
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Can\u2019t play this stream"));
        QCOMPARE(status.first().at(1).toString(), QStringLiteral("HTTP 403"));
        QVERIFY(log.contains(QStringLiteral("HLS fetch failed")));
        QVERIFY2(peers::leaked(log, {QStringLiteral("pa55word")}).isEmpty(), "password logged");
        QVERIFY(log.contains(QStringLiteral("viewer:***@")));
        // An opening failure is not a drop: no restart follows.
        QTest::qWait(1500);
        QCOMPARE(status.size(), 1);

        // No video stream at all.
        QFile audioOnly(dir.filePath(QStringLiteral("vod/sound.m3u8")));
        QVERIFY(audioOnly.open(QIODevice::WriteOnly));
        audioOnly.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nnothing-here\n#EXT-X-ENDLIST\n");
        audioOnly.close();
        status.clear();
        player->play(base() + QStringLiteral("/vod/sound.m3u8"));
        QVERIFY(status.wait(20000));
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Can\u2019t play this stream"));

        // A playlist from elsewhere cannot make the player read this computer's
        // files: only HTTP addresses are fetched for it.
        QByteArray local = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (int i = 0; i < 3; ++i)
            local += "#EXTINF:2.0,\nfile://" + dir.filePath(QStringLiteral("vod/seg%1").arg(i)).toUtf8() + "\n";
        local += "#EXT-X-ENDLIST\n";
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        player->play(QString(), QString(), QString(), local);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isRunning(), 20000);
        QCoreApplication::processEvents();
        QCOMPARE(frames.size(), 0);

        // A local path that does not exist is tried as an address, and fails.
        status.clear();
        player->play(dir.filePath(QStringLiteral("no-such-recording.ts")));
        QVERIFY(status.wait(20000));
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Can\u2019t play this stream"));
        QVERIFY(!status.first().at(1).toString().isEmpty());
    }

    void stopDuringStalledFetchIsPrompt()
    {
        // Both a stop and the destructor end a playlist fetch the server holds.
        script(R"({"rules":[{"match":"slow.m3u8","delay_ms":15000}]})");
        QFile::copy(dir.filePath(QStringLiteral("vod/index.m3u8")), dir.filePath(QStringLiteral("vod/slow.m3u8")));
        for (bool destroy : {false, true}) {
            player->play(base() + QStringLiteral("/vod/slow.m3u8"));
            QTest::qWait(400);
            QElapsedTimer t;
            t.start();
            destroy ? player.reset() : player->stop();
            qInfo() << (destroy ? "destroying" : "stopping") << "a player during a stalled fetch took" << t.elapsed()
                    << "ms";
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        }
    }

    void frameRateCapAndSnapshot()
    {
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        QSignalSpy snaps(player.get(), &FfmpegPlayer::snapshotReady);
        player->maxFps = 5.0;
        player->targetWidth = 160;
        player->targetHeight = 120;
        player->play(base() + QStringLiteral("/vod/clip.ts"));
        QVERIFY(frames.wait(20000));
        QCOMPARE(frames.first().first().value<QImage>().size(), QSize(160, 120));
        frames.clear();
        QElapsedTimer t;
        t.start();
        QTest::qWait(3000);
        const double seconds = t.elapsed() / 1000.0;
        const int n = int(frames.size());
        qInfo() << n << "pictures in" << seconds << "s with a cap of 5 a second";
        QVERIFY2(n <= int(5 * seconds) + 3, qPrintable(QString::number(n)));
        QVERIFY2(n >= 5, qPrintable(QString::number(n)));

        player->snapshotRequest = true;
        QVERIFY(snaps.wait(5000));
        QCOMPARE(snaps.first().first().value<QImage>().size(), QSize(320, 240));
        QVERIFY(!player->snapshotRequest.load());
    }

    void yuvOutputAndStaleSeek()
    {
        QSignalSpy yuv(player.get(), &FfmpegPlayer::yuvFrameReady);
        QSignalSpy rgb(player.get(), &FfmpegPlayer::frameReady);
        QList<double> positions;
        connect(player.get(), &FfmpegPlayer::position, this, [&](double s) { positions << s; });
        player->yuvOutput = true;
        // A seek asked for before play belongs to no playback.
        player->seekFraction(0.9);
        player->play(base() + QStringLiteral("/vod/clip.ts"));
        QVERIFY(yuv.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(positions.size() >= 10, 5000);
        QVERIFY2(positions.last() - positions.first() < 3.0, qPrintable(QString::number(positions.last())));
        QVERIFY(positions.first() < 2.0);
        QCOMPARE(rgb.size(), 0);
        const auto frame = yuv.last().first().value<std::shared_ptr<const YuvFrame>>();
        QVERIFY(frame && YuvDraw::isDrawable(*frame) && frame->keepAlive);
        QCOMPARE(QSize(frame->width, frame->height), QSize(320, 240));
        QCOMPARE(frame->format, YuvFrame::kThreePlanes);
    }

    void startPositionPauseAndSeekWhilePaused()
    {
        kvrtest::LogCapture log;
        player->audioEnabled = true; // the seek back must keep the sound and its clock
        QList<double> positions;
        connect(player.get(), &FfmpegPlayer::position, this, [&](double s) { positions << s; });
        QSignalSpy duration(player.get(), &FfmpegPlayer::durationKnown);
        // Start 6 s into the 12 s clip.
        player->play(base() + QStringLiteral("/vod/clip.ts"), QString(), QString(), QByteArray(), 6.0);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 20000);
        QVERIFY(!duration.isEmpty());
        const double total = duration.first().first().toDouble();
        QVERIFY(qAbs(total - 12.0) < 0.3);
        const double first = positions.first();
        // The clip starts at 1.4 s of media time; a seek lands at a keyframe near
        // the target (one a second).
        QVERIFY2(first > 1.4 + 5.0 && first < 1.4 + 7.5, qPrintable(QString::number(first)));

        // Paused: nothing moves, and a seek asked for meanwhile waits for the end
        // of the pause.
        player->pause(true);
        QTest::qWait(300);
        const int shown = int(positions.size());
        player->seekFraction(0.1);
        QTest::qWait(700);
        QCOMPARE(int(positions.size()), shown);
        player->pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(positions.size() > shown + 3, 5000);
        QVERIFY2(positions.last() < first, qPrintable(QString::number(positions.last())));

        // Back before where playback began, sound there is heard and paces the
        // pictures: they flow on at about real time.
        const double back = positions.last();
        QTest::qWait(2500);
        QVERIFY2(positions.last() > back + 1.5, qPrintable(QString::number(positions.last() - back)));
        QVERIFY(!log.contains(QStringLiteral("Audio stopped; continuing on the wall clock")));
        QVERIFY(!log.contains(QStringLiteral("Playing without audio")));
    }

    void liveRelayPlaylistIsFollowed()
    {
        // The ffmpeg tool writes a live playlist in real time on the relay's
        // route: a window of three one-second segments that slides on.
        const QString live = dir.filePath(QStringLiteral("mediamtx/hls/live1"));
        QVERIFY(QDir().mkpath(live));
        QProcess writer;
        writer.start(
            QStringLiteral("ffmpeg"),
            peers::testPictureArgs(20, true)
                + QStringLiteral("-f hls -hls_time 1 -hls_list_size 3 -hls_flags delete_segments -hls_segment_filename")
                      .split(QLatin1Char(' '))
                + QStringList{live + QStringLiteral("/part%d"), live + QStringLiteral("/index.m3u8")});
        QVERIFY(writer.waitForStarted(10000));
        // Until the first playlist exists the server answers 404, which a
        // playlist fetch waits through.
        kvrtest::LogCapture log;
        QList<double> positions;
        connect(player.get(), &FfmpegPlayer::position, this, [&](double s) { positions << s; });
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->play(base() + QStringLiteral("/mediamtx/hls/live1/index.m3u8"));
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 20000);
        const double first = positions.last();
        // Pictures go on past the first window of segments: the playlist is
        // fetched again and again.
        QTest::qWait(4500);
        writer.kill();
        writer.waitForFinished(5000);
        QVERIFY2(positions.last() - first > 3.0, qPrintable(QString::number(positions.last() - first)));
        QCOMPARE(status.size(), 0);
        QVERIFY(log.matching(QStringLiteral("[hls] index.m3u8 HTTP 200")).size() >= 3);
    }

    // A hardware decoder that yields no picture ends its call and a software
    // decoder takes over, though restarts are off and without counting one; one
    // that fails to open is replaced by software at once, in place.
    void hardwareFallsBackToSoftware_data()
    {
        QTest::addColumn<int>("seam");
        QTest::addColumn<QString>("line");
        QTest::newRow("no picture") << int(FfmpegPlayer::HardwareSeam::NoPicture)
                                    << "hardware decoding produced no picture; switching to software";
        QTest::newRow("fails to open") << int(FfmpegPlayer::HardwareSeam::FailOpen)
                                       << "hardware decoder failed to open; decoding in software";
    }

    void hardwareFallsBackToSoftware()
    {
        QFETCH(int, seam);
        QFETCH(QString, line);
        kvrtest::LogCapture log;
        FfmpegPlayer::setHardwareSeam(FfmpegPlayer::HardwareSeam(seam));
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        QSignalSpy opened(player.get(), &FfmpegPlayer::opened);
        QSignalSpy reconnecting(player.get(), &FfmpegPlayer::reconnecting);
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->hardwareDecode = true;
        player->autoReconnect = false;
        player->play(base() + QStringLiteral("/vod/clip.ts"));
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 20000);
        QVERIFY(log.contains(line));
        QCOMPARE(reconnecting.size(), 0);
        QCOMPARE(status.size(), 0);
        if (FfmpegPlayer::HardwareSeam(seam) == FfmpegPlayer::HardwareSeam::FailOpen)
            QCOMPARE(opened.size(), 1); // no second opening
    }
};

KVR_TEST_MAIN(PlayerHls)
#include "tst_player_hls.moc"
