// The player on HLS and HTTP input served by our HTTP peer with media made by
// the ffmpeg tool. The HTTP input alone: ranged reads and their restarts,
// servers that ignore ranges, give no length, close half-way or stall,
// connections that never jam, and whole-file fetches with scripted statuses.
// The player: the in-memory playlist with seeks and loops, a recording
// to its last pictures, the access token's destinations, failures, their
// kinds and their masked log lines, stopping without waiting on a stuck thread, the
// frame-rate cap, snapshots, YUV output, a live stream missing every other
// segment, the live relay route through an outage and a frozen playlist, and
// the hardware decoder's fallbacks.

#include "tests/support/TestKit.h"
#include "tests/video/Peers.h"
#include "video/AudioBackend.h"
#include "video/FfmpegPlayer.h"
#include "video/GpuVideoView.h"
#include "video/StreamInput.h"
#include "video/Tunables.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

using namespace kvr::video;

using namespace kvr::video;

namespace {

// A sound output whose stop hangs for 3 s, as a device that stopped taking
// data can make it (it never pulls: the pictures go on the wall clock).
class HangingOutput final : public AudioBackend {
public:
    bool configure(int, int, AudioRenderCallback, void*) override { return true; }
    double latencySeconds() const override { return 0.0; }
    bool start() override { return true; }
    void stop() override { std::this_thread::sleep_for(std::chrono::seconds(3)); }
};

} // namespace

class PlayerHls : public QObject {
    Q_OBJECT
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port); }
    QString clip() const { return base() + QStringLiteral("/vod/clip.ts"); }
    // The three 2 s segments of the programme, from the segment `from` on.
    QByteArray playlist(const QString& host, int from = 0) const
    {
        QByteArray p = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (int i = from; i < 3; ++i)
            p += "#EXTINF:2.000000,\n"
                + QStringLiteral("http://%1:%2/vod/seg%3\n").arg(host).arg(server.port).arg(i).toUtf8();
        return p + "#EXT-X-ENDLIST\n";
    }
    QList<QJsonObject> requestsFor(const QString& pathPart) const
    {
        QList<QJsonObject> out;
        for (const auto& r : peers::readRequests(logPath))
            if (r.value(QStringLiteral("path")).toString().contains(pathPart))
                out << r;
        return out;
    }
    // One request header, as each request for `pathPart` carried it.
    QStringList logged(const QString& field, const QString& pathPart = QStringLiteral("/")) const
    {
        QStringList out;
        for (const auto& r : requestsFor(pathPart))
            out << r.value(QStringLiteral("headers")).toObject().value(field).toString();
        return out;
    }
    void script(const QByteArray& json) { peers::writeScript(scriptPath, json); }
    QUrl url(const QString& path) const { return QUrl(base() + path); }
    std::unique_ptr<HttpSource> source(int64_t size)
    {
        auto src = std::make_unique<HttpSource>(&pool, &stop, url(QStringLiteral("/pattern/%1").arg(size)));
        return src->request(0) ? std::move(src) : nullptr;
    }
    // Reads `n` bytes at the source's position and checks them against the
    // server's pattern (byte i is i % 251); answers the last read's result.
    static int readChecked(HttpSource& src, int n)
    {
        std::vector<uint8_t> buf(size_t(std::max(n, 1)));
        const int64_t at = src.position();
        const int got = src.read(buf.data(), n);
        for (int i = 0; i < got; ++i)
            if (buf[size_t(i)] != uint8_t((at + i) % 251))
                return -12345;
        return got;
    }
    // Reads to the end; answers the bytes read and leaves the last result.
    static int64_t drain(HttpSource& src, int& last)
    {
        int64_t total = 0;
        while ((last = readChecked(src, 8192)) > 0)
            total += last;
        return last == -12345 ? -1 : total;
    }
    QTemporaryDir dir;
    QString scriptPath, logPath;
    peers::Peer server;
    std::unique_ptr<FfmpegPlayer> player;
    QList<double> positions;
    NetPool pool;
    std::atomic<bool> stop{false};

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
        for (const QString f : {"index.m3u8", "seg0", "seg1", "seg2"})
            QVERIFY(QFile::copy(dir.filePath(QStringLiteral("vod/") + f), relay + QLatin1Char('/') + f));
    }

    void init()
    {
        stop = false;
        script("{}");
        QFile::remove(logPath);
        player = std::make_unique<FfmpegPlayer>();
        player->options().audioEnabled = false;
        positions.clear();
        connect(player.get(), &FfmpegPlayer::position, this, [this](double s) { positions << s; });
        FfmpegPlayer::setHardwareSeam(FfmpegPlayer::HardwareSeam::Real);
    }

    void cleanup()
    {
        player.reset();
        AudioBackend::setFactory({});
    }

    void rangedReadsAndSeeks()
    {
        const int64_t size = 20 * 1000 * 1000;
        auto src = source(size);
        QVERIFY(src);
        QCOMPARE(src->httpStatus(), 206);
        QCOMPARE(src->seek(0, AVSEEK_SIZE), size);
        while (src->position() < 10 * 1000 * 1000)
            QVERIFY(readChecked(*src, 65536) > 0);
        QCOMPARE(src->requestCount(), 1);
        // Back 3 MiB: from what is kept, if the reader had not emptied it; far
        // back and to the end: new requests.
        const int64_t back = src->position() - 3 * 1024 * 1024;
        const bool kept = src->bufferStart() <= back;
        QCOMPARE(src->seek(back, SEEK_SET), back);
        QVERIFY(readChecked(*src, 1000) > 0);
        QCOMPARE(src->requestCount(), kept ? 1 : 2);
        QCOMPARE(src->seek(1234, SEEK_SET), int64_t(1234));
        QVERIFY(readChecked(*src, 5000) > 0);
        QCOMPARE(src->seek(-100, SEEK_END), size - 100);
        QCOMPARE(readChecked(*src, 5000), 100);
        QCOMPARE(readChecked(*src, 10), AVERROR_EOF);
        const QStringList ranges = logged(QStringLiteral("Range"));
        QCOMPARE(ranges.size(), kept ? 3 : 4);
        for (const int64_t at : {int64_t(0), int64_t(1234), size - 100})
            QVERIFY(ranges.contains(QStringLiteral("bytes=%1-").arg(at)));
    }

    void serverIgnoringRanges()
    {
        script(R"({"rules":[{"match":"/pattern/","range":"ignore"}]})");
        auto src = source(50 * 1024 * 1024);
        QVERIFY(src);
        QCOMPARE(src->httpStatus(), 200);
        // 10 MiB ahead: read on; 35 MiB further: a new request, answered from
        // byte 0 again; back to 100: from the start again.
        for (const int64_t to : {int64_t(10) << 20, int64_t(45) << 20, int64_t(100)}) {
            QCOMPARE(src->seek(to, SEEK_SET), to);
            QVERIFY(readChecked(*src, 4096) > 0);
        }
        QCOMPARE(src->requestCount(), 3);
    }

    // Bodies that end early must end in an error, never look like a clean
    // end; a body without a length is read to its end.
    void bodiesOfEveryShape()
    {
        const struct {
            QByteArray mode;
            int64_t total, read;
            bool clean;
        } rows[] = {{"nolength", -1, 70000, true}, {"close_mid", 70000, 35000, false}};
        for (const auto& r : rows) {
            script("{\"rules\":[{\"match\":\"/pattern/\",\"range\":\"" + r.mode + "\"}]}");
            auto src = source(70000);
            QVERIFY(src);
            QCOMPARE(src->httpStatus(), 200);
            QCOMPARE(src->totalSize(), r.total);
            QCOMPARE(src->seek(0, AVSEEK_SIZE), r.total);
            int last = 0;
            QCOMPARE(drain(*src, last), r.read);
            QCOMPARE(last == AVERROR_EOF, r.clean);
        }
    }

    void stalledRequestEndsAtAStop()
    {
        // Half the body, then the server stalls: a stop ends the wait at once
        // (refusals: the player's failure kinds below).
        script(R"({"rules":[{"match":"/pattern/","range":"stall_mid","stall_ms":20000}]})");
        auto src = source(400000);
        QVERIFY(src);
        while (src->position() < 200000)
            QVERIFY(readChecked(*src, 8192) > 0);
        std::thread stopper([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QElapsedTimer t;
        t.start();
        const int n = readChecked(*src, 8192);
        stopper.join();
        QCOMPARE(n, AVERROR_EXIT);
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    }

    // Reads given up half-way (seeks, closes) never jam later requests; that
    // finished reads leave their connection is shown by a recording's playback.
    void connectionsNeverJam()
    {
        NetPool fresh;
        for (int i = 0; i < 12; ++i) {
            HttpSource src(&fresh, &stop, url(QStringLiteral("/pattern/%1").arg(40 << 20)));
            QVERIFY2(src.request(0), qPrintable(QString::number(i)));
            QVERIFY(readChecked(src, 65536) > 0);
            QCOMPARE(src.seek(30 << 20, SEEK_SET), int64_t(30 << 20));
            QVERIFY(readChecked(src, 65536) > 0);
        }
    }

    // Whole-file fetches: a busy server is waited through before the first
    // picture (about a second apart), a refusal is final at once, and once
    // pictures flow a failing fetch is tried only twice.
    void playlistFetches()
    {
        QFile f(dir.filePath(QStringLiteral("a.m3u8")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#EXTM3U\n");
        f.close();
        const struct {
            QByteArray statuses;
            bool hadPicture;
            QString error;
            int requests, minMs;
        } rows[] = {{"503,503,503,503", false, QString(), 5, 3800},
                    {"403,403,403", false, QStringLiteral("HTTP 403"), 1, 0},
                    {"503,503,503,503,503", true, QStringLiteral("HTTP 503"), 2, 0}};
        for (const auto& row : rows) {
            QFile::remove(logPath);
            script(R"({"rules":[{"match":"a.m3u8","statuses":[)" + row.statuses + "]}]}");
            FetchRequest r;
            r.net = &pool;
            r.stopFlag = &stop;
            r.url = url(QStringLiteral("/a.m3u8")).toString();
            r.hadPicture = row.hadPicture;
            QElapsedTimer t;
            t.start();
            const FetchResult res = fetchWhole(r);
            QCOMPARE(res.body, row.error.isEmpty() ? QByteArray("#EXTM3U\n") : QByteArray());
            QCOMPARE(res.error, row.error);
            QCOMPARE(peers::readRequests(logPath).size(), row.requests);
            QVERIFY2(t.elapsed() >= row.minMs, qPrintable(QString::number(t.elapsed())));
        }
    }

    // A playlist is bounded by size and by time, and says which bound it
    // met: one that announces 26 MB is refused from its length, one that
    // never ends is read to the bound and no further, and one that comes
    // too slowly is cut by the time bound, which is no answer of the server.
    void hostilePlaylistsEndAtTheirBounds()
    {
        using F = kvr::video::PlayerFailure;
        const qint64 cap = kvr::video::tun::kPlaylistMaxBytes;
        script(R"({"rules":[{"match":"slow.m3u8","range":"trickle","stall_ms":1000}]})");
        QFile slow(dir.filePath(QStringLiteral("slow.m3u8")));
        QVERIFY(slow.open(QIODevice::WriteOnly));
        slow.write(playlist(QStringLiteral("127.0.0.1")));
        slow.close();
        const struct {
            const char* path;
            int timeoutMs;
            const char* error;
            F kind;
            qint64 minRead, maxRead;
        } rows[] = {
            {"/big/26000000/day.m3u8", 60000, "The playlist is too large.", F::Other, 0, cap + 1},
            {"/endless/live.m3u8", 60000, "The playlist is too large.", F::Other, cap + 1, cap + 1},
            {"/slow.m3u8", 1500, "The server did not finish sending the playlist.", F::TimedOut, 0, 1000},
        };
        for (const auto& r : rows) {
            FetchRequest req;
            req.net = &pool;
            req.stopFlag = &stop;
            req.url = url(QString::fromLatin1(r.path)).toString();
            req.timeout = std::chrono::milliseconds(r.timeoutMs);
            const FetchResult res = fetchWhole(req);
            QVERIFY2(res.body.isEmpty(), r.path);
            QCOMPARE(res.error, QString::fromLatin1(r.error));
            QVERIFY2(res.failure == r.kind, r.path);
            QVERIFY2(res.received >= r.minRead && res.received <= r.maxRead,
                     qPrintable(QStringLiteral("%1: %2 bytes").arg(r.path).arg(res.received)));
        }
        // The player says so in the same words.
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->play(base() + QStringLiteral("/endless/live.m3u8"));
        QVERIFY(status.wait(60000));
        QCOMPARE(status.first().at(1).toString(), QStringLiteral("The playlist is too large."));
    }

    // Segments that answer 404 end in a failure that says so: at the start,
    // after a few in a row of the thousand a playlist names; and after
    // pictures, when a recording's last segments are missing, instead of
    // an end as if it were complete.
    void missingSegmentsEndInAFailure()
    {
        using F = kvr::video::PlayerFailure;
        kvrtest::LogCapture log;
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        F kind = F::None;
        QObject reading;
        connect(player.get(), &FfmpegPlayer::status, &reading, [&] { kind = player->lastFailure(); });
        player->play(base() + QStringLiteral("/big/40000/index.m3u8")); // some 1800 segments
        QVERIFY(status.wait(30000));
        QCOMPARE(status.first().at(1).toString(), QStringLiteral("HTTP 404"));
        QCOMPARE(kind, F::NotFound);
        QCOMPARE(requestsFor(QStringLiteral("/big/40000/seg")).size(), kvr::video::tun::kFailedSegmentsInARow);

        status.clear();
        script(R"({"rules":[{"match":"/vod/seg1","statuses":[404,404]},{"match":"/vod/seg2","statuses":[404,404]}]})");
        player->play(base() + QStringLiteral("/vod/index.m3u8"));
        QVERIFY(status.wait(30000));
        QVERIFY(!frames.isEmpty());
        QCOMPARE(status.first().at(1).toString(),
                 QStringLiteral("The rest of the recording could not be fetched (HTTP 404)."));
        QCOMPARE(kind, F::NotFound);
    }

    // A live stream that misses a segment now and then goes on: only
    // missing segments in a row end it, not as many missing ones in all,
    // each followed by one that opened. (The ffmpeg tool writes the stream
    // in real time; every other segment of it answers 404.)
    void liveStreamMissingSegmentsNowAndThenGoesOn()
    {
        const QString live = dir.filePath(QStringLiteral("live2"));
        QVERIFY(QDir().mkpath(live));
        QByteArray rules;
        for (int i = 1; i < 120; i += 2)
            rules += QStringLiteral(R"(%1{"match":"/live2/part%2.ts","then":404})")
                         .arg(rules.isEmpty() ? QString() : QStringLiteral(","))
                         .arg(i)
                         .toUtf8();
        script(R"({"rules":[)" + rules + "]}");
        QProcess writer;
        writer.start(
            QStringLiteral("ffmpeg"),
            peers::testPictureArgs(120, true)
                + QStringLiteral("-f hls -hls_time 1 -hls_list_size 30 -hls_segment_filename").split(QLatin1Char(' '))
                + QStringList{live + QStringLiteral("/part%d.ts"), live + QStringLiteral("/index.m3u8")});
        QVERIFY(writer.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(live + QStringLiteral("/index.m3u8")), 30000);
        kvrtest::LogCapture log;
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->play(base() + QStringLiteral("/live2/index.m3u8"));
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 30000);
        // Past twelve segments, six of them missing; or ended.
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > positions.first() + 12.5 || !player->isRunning(), 120000);
        const QString missed = log.matching(QStringLiteral("giving the input up")).join(QLatin1Char('\n'));
        QVERIFY2(missed.isEmpty(), qPrintable(missed));
        QVERIFY(player->isRunning());
        QCOMPARE(status.size(), 0);
        QVERIFY(requestsFor(QStringLiteral("/live2/part")).size() >= 12);
        player->stop();
        writer.kill();
        writer.waitForFinished(5000);
    }

    void inlinePlaylistSeeksAndLoops()
    {
        QSignalSpy duration(player.get(), &FfmpegPlayer::durationKnown);
        QSignalSpy opened(player.get(), &FfmpegPlayer::opened);
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        player->options().loop = true;
        // The given address is ignored when a playlist is handed over.
        player->play(QStringLiteral("http://127.0.0.1:9/never"), QString(), QString(),
                     playlist(QStringLiteral("127.0.0.1")));
        // The playback keeps the options it started with: this is for the next play().
        player->options().loop = false;
        QVERIFY(duration.wait(20000));
        QVERIFY(qAbs(duration.first().first().toDouble() - 6.0) < 0.2);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 10000);
        // Media times of MPEG-TS start where the muxer put them, not at 0.
        const double start = positions.first();
        // Seek to three quarters (4.5 s into the programme; keyframes every second).
        player->seekFraction(0.75);
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() >= start + 3.9, 5000);
        QVERIFY(positions.last() < start + 5.5);
        // The end loops back to the start without a new opening.
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() < start + 1.0, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > start + 0.3, 5000);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(status.size(), 0);

        // A list that starts 1.5 s into its first segment, as a jump into the
        // cloud archive makes it: the first picture shown is the one asked
        // for, not the segment's first (a keyframe a second), and so is the
        // first after a seek into the middle of the second segment.
        player->options().loop = false;
        positions.clear();
        player->play(QString(), QString(), QString(), playlist(QStringLiteral("127.0.0.1"), 1), 1.5);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 10000);
        QVERIFY2(qAbs(positions.first() - (start + 3.5)) < 0.1, qPrintable(QString::number(positions.first() - start)));
        positions.clear();
        player->seekFraction(0.8); // 3.2 s into the list's 4 s
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last() > start + 5.0, 5000);
        // Pictures decoded before the decode thread took the seek up may still
        // arrive: the seek lands where the times stop following on.
        qsizetype landed = 0;
        for (qsizetype i = 1; i < positions.size() && landed == 0; ++i)
            landed = qAbs(positions.at(i) - positions.at(i - 1)) > 0.3 ? i : 0;
        QVERIFY2(qAbs(positions.at(landed) - (start + 5.2)) < 0.1,
                 qPrintable(QString::number(positions.at(landed) - start)));
    }

    // The decoder holds the last pictures back (B-frames) until it is
    // drained; the playlist and its segments share one kept-alive connection.
    void recordingPlaysToItsLastPicturesOverOneConnection()
    {
        player->options().rate = 4.0; // quicker on the wall clock; late pictures may be dropped, never the last
        player->play(base() + QStringLiteral("/vod/index.m3u8"));
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isRunning(), 20000);
        QCoreApplication::processEvents();
        QVERIFY2(positions.last() - positions.first() > 5.9, qPrintable(QString::number(positions.last())));
        QSet<int> connections;
        for (const auto& r : requestsFor(QStringLiteral("/vod/")))
            connections << r.value(QStringLiteral("client_port")).toInt();
        QCOMPARE(requestsFor(QStringLiteral("/vod/seg")).size(), 3);
        QCOMPARE(connections.size(), 1);
    }

    void tokenGoesOnlyToTheServersOwnHost()
    {
        kvrtest::LogCapture log;
        const QString secret = QStringLiteral("T0KEN-123");
        auto authorizations = [&](const QString& address, const QString& pathPart) {
            QFile::remove(logPath);
            QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
            player->play(address, secret, base());
            if (!frames.wait(20000))
                return QStringList{QStringLiteral("no picture")};
            player->stop();
            QStringList out = logged(QStringLiteral("Authorization"), pathPart);
            out.removeDuplicates();
            return out;
        };
        // The server's own host: playlist and segments carry the token; the
        // relay's route on the server's own host gets nothing.
        QCOMPARE(authorizations(base() + QStringLiteral("/vod/index.m3u8"), QStringLiteral("/vod/")),
                 QStringList{QStringLiteral("Bearer ") + secret});
        QCOMPARE(authorizations(base() + QStringLiteral("/mediamtx/hls/cam1/index.m3u8"), QStringLiteral("mediamtx")),
                 QStringList{QString()});
        QVERIFY2(peers::leaked(log, {secret}).isEmpty(), qPrintable(peers::leaked(log, {secret})));
    }

    // Redirects are followed (playlists fetched whole and media read in
    // ranges alike), the token going only where it may: to the server's own
    // host, not to another; a redirect less safe than its request, or one
    // too many, ends the request in words that say so.
    void redirectsFollowedWhereSafe()
    {
        const QString secret = QStringLiteral("T0KEN-302");
        const QString elsewhere = QStringLiteral("http://localhost:%1/vod/seg1").arg(server.port);
        script(QStringLiteral(R"({"rules":[{"match":"index.m3u8","statuses":[307],"location":"/vod/index.m3u8"},
                                           {"match":"seg0","statuses":[302],"location":"/vod/seg0"},
                                           {"match":"seg1","statuses":[302],"location":"%1"}]})")
                   .arg(elsewhere)
                   .toUtf8());
        player->options().rate = 4.0;
        player->play(base() + QStringLiteral("/vod/index.m3u8"), secret, base());
        QTRY_VERIFY_WITH_TIMEOUT(!player->isRunning(), 30000);
        QCoreApplication::processEvents();
        QVERIFY2(!positions.isEmpty() && positions.last() - positions.first() > 5.9,
                 qPrintable(positions.isEmpty() ? QStringLiteral("no picture") : QString::number(positions.last())));
        const QString bearer = QStringLiteral("Bearer ") + secret;
        QCOMPARE(logged(QStringLiteral("Authorization"), QStringLiteral("index.m3u8")), QStringList({bearer, bearer}));
        QCOMPARE(logged(QStringLiteral("Authorization"), QStringLiteral("seg0")), QStringList({bearer, bearer}));
        // Redirected to another host name: it gets no token.
        const QString here = QStringLiteral("127.0.0.1:%1").arg(server.port);
        QCOMPARE(logged(QStringLiteral("Host"), QStringLiteral("seg1")),
                 QStringList({here, QStringLiteral("localhost:%1").arg(server.port)}));
        QCOMPARE(logged(QStringLiteral("Authorization"), QStringLiteral("seg1")), QStringList({bearer, QString()}));

        // A loop ends after a few hops, for a whole file and a ranged read.
        script(R"({"rules":[{"match":"/loop","then":302,"location":"/loop"}]})");
        QFile::remove(logPath);
        FetchRequest r;
        r.net = &pool;
        r.stopFlag = &stop;
        r.url = base() + QStringLiteral("/loop/index.m3u8");
        const FetchResult looped = fetchWhole(r);
        QCOMPARE(looped.error, QStringLiteral("The server redirected the request too many times."));
        QCOMPARE(requestsFor(QStringLiteral("/loop")).size(), 1 + tun::kMaxRedirects);
        HttpSource ranged(&pool, &stop, url(QStringLiteral("/loop/seg0")));
        QVERIFY(!ranged.request(0));
        QCOMPARE(ranged.failureText(), QStringLiteral("The server redirected the request too many times."));

        // Never from HTTPS down to plain HTTP, nor to anything but HTTP.
        const QUrl secure(QStringLiteral("https://vms.example.org/a/seg1"));
        QCOMPARE(redirectTarget(secure, "/b/seg1"), QUrl(QStringLiteral("https://vms.example.org/b/seg1")));
        QCOMPARE(redirectTarget(secure, "https://cdn.example.org/seg1"),
                 QUrl(QStringLiteral("https://cdn.example.org/seg1")));
        QVERIFY(redirectTarget(secure, "http://vms.example.org/a/seg1").isEmpty());
        QVERIFY(redirectTarget(url(QStringLiteral("/a")), "ftp://files.example.org/seg1").isEmpty());
        QVERIFY(redirectTarget(url(QStringLiteral("/a")), "").isEmpty());
        QCOMPARE(redirectTarget(url(QStringLiteral("/a")), "https://vms.example.org/b"),
                 QUrl(QStringLiteral("https://vms.example.org/b")));
    }

    // The token goes only to the origin it was given for: a recording whose
    // playlist and segments are redirected to a front on the same host, on
    // another port or over HTTPS on another, plays from there without the
    // token.
    void tokenStaysWithItsOrigin()
    {
        QProcess certs;
        certs.start(
            QStringLiteral("sh"),
            {kvrtest::fixturePath(QStringLiteral("rtsp/make_certs.sh")), dir.filePath(QStringLiteral("certs"))});
        QVERIFY(certs.waitForFinished(180000) && certs.exitCode() == 0);
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(QSslCertificate::fromPath(dir.filePath(QStringLiteral("certs/ca.pem"))));
        QSslConfiguration::setDefaultConfiguration(trusted);
        const QString frontLog = dir.filePath(QStringLiteral("front.log"));
        const QString tlsLog = dir.filePath(QStringLiteral("tls-front.log"));
        const QString none = dir.filePath(QStringLiteral("no-script.json"));
        peers::Peer front, tlsFront;
        QVERIFY(peers::startHls(front, dir.path(), none, frontLog, false));
        QVERIFY(peers::startHls(tlsFront, dir.path(), none, tlsLog, false, 0,
                                dir.filePath(QStringLiteral("certs/server.pem"))));

        const QString secret = QStringLiteral("T0KEN-FRONT");
        const QString bearer = QStringLiteral("Bearer ") + secret;
        const struct {
            QString at;
            QString log;
        } fronts[] = {{QStringLiteral("http://127.0.0.1:%1").arg(front.port), frontLog},
                      {QStringLiteral("https://127.0.0.1:%1").arg(tlsFront.port), tlsLog}};
        for (const auto& f : fronts) {
            QFile::remove(logPath);
            QStringList rules;
            for (const QString name : {"index.m3u8", "seg0", "seg1", "seg2"})
                rules << QStringLiteral(R"({"match":"/vod/%1","then":302,"location":"%2/vod/%1"})").arg(name, f.at);
            script(QStringLiteral(R"({"rules":[%1]})").arg(rules.join(QLatin1Char(','))).toUtf8());
            QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
            player->play(base() + QStringLiteral("/vod/index.m3u8"), secret, base());
            QVERIFY2(frames.wait(20000), qPrintable(f.at));
            player->stop();
            // The server's own origin had it; the front served the playlist
            // and its segments, and saw none.
            QStringList own = logged(QStringLiteral("Authorization"), QStringLiteral("/vod/"));
            own.removeDuplicates();
            QCOMPARE(own, QStringList{bearer});
            QStringList seen, paths;
            for (const QJsonObject& r : peers::readRequests(f.log)) {
                paths << r.value(QStringLiteral("path")).toString();
                seen << r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString();
            }
            QVERIFY2(paths.contains(QStringLiteral("/vod/index.m3u8")) && paths.contains(QStringLiteral("/vod/seg0")),
                     qPrintable(paths.join(QLatin1Char(' '))));
            seen.removeDuplicates();
            QCOMPARE(seen, QStringList{QString()});
        }
    }

    // An opening failure takes its kind from the server's status (playlists
    // are fetched whole, media read in ranges) or from the refused
    // connection; it is not a drop (no restart follows), its log lines mask
    // the password, and a new playback starts without it.
    void failuresGiveTheirKinds()
    {
        using F = kvr::video::PlayerFailure;
        const struct {
            const char* file;
            int answer;
            F kind;
        } rows[] = {{"locked.m3u8", 403, F::Forbidden}, {"missing.ts", 404, F::NotFound}, {"clip.ts", 0, F::Refused}};
        peers::Peer closed;
        QVERIFY(peers::startProxy(closed, server.port, QStringLiteral("refuse")));
        kvrtest::LogCapture log;
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        F atStatus = F::None;
        QObject reading;
        connect(player.get(), &FfmpegPlayer::status, &reading, [&] { atStatus = player->lastFailure(); });
        player->options().autoReconnect = true;
        for (const auto& r : rows) {
            peers::writeScript(scriptPath,
                               QStringLiteral(R"({"rules":[{"match":"%1","statuses":[%2]}]})")
                                   .arg(QLatin1String(r.file))
                                   .arg(r.answer)
                                   .toUtf8());
            status.clear();
            player->play(QStringLiteral("http://viewer:pa55word@127.0.0.1:%1/vod/%2")
                             .arg(r.answer ? server.port : closed.port)
                             .arg(QLatin1String(r.file)));
            QVERIFY2(status.wait(20000), r.file);
            QVERIFY2(atStatus == r.kind, r.file);
            if (r.answer == 403) {
                QCOMPARE(status.first(),
                         (QVariantList{QStringLiteral("Can\u2019t play this stream"), QStringLiteral("HTTP 403")}));
                QTest::qWait(1500);
                QCOMPARE(status.size(), 1);
            }
            script("{}");
            player->play(clip());
            QCOMPARE(player->lastFailure(), F::None);
        }
        QVERIFY(peers::leaked(log, {QStringLiteral("pa55word")}).isEmpty()
                && log.contains(QStringLiteral("viewer:***@")));

        // A playlist from elsewhere cannot make the player read this
        // computer's files: only HTTP addresses are fetched for it.
        QByteArray local = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (int i = 0; i < 3; ++i)
            local += "#EXTINF:2.0,\nfile://" + dir.filePath(QStringLiteral("vod/seg%1").arg(i)).toUtf8() + "\n";
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        player->play(QString(), QString(), QString(), local + "#EXT-X-ENDLIST\n");
        QTRY_VERIFY_WITH_TIMEOUT(!player->isRunning(), 20000);
        QCoreApplication::processEvents();
        QCOMPARE(frames.size(), 0);
    }

    void stoppingNeverWaitsWithoutBound()
    {
        // A stuck sound output (stalled openings: the fault suite).
        AudioBackend::setFactory([] { return std::make_unique<HangingOutput>(); });
        player->options().audioEnabled = true;
        QSignalSpy opened(player.get(), &FfmpegPlayer::opened);
        player->play(clip());
        QVERIFY(opened.wait(20000));
        QTest::qWait(500);
        QElapsedTimer t;
        t.start();
        player->stop();
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!player->isRunning());

        std::vector<std::unique_ptr<FfmpegPlayer>> many;
        for (int i = 0; i < 6; ++i) {
            many.push_back(std::make_unique<FfmpegPlayer>());
            QSignalSpy started(many.back().get(), &FfmpegPlayer::opened);
            many.back()->play(clip());
            QVERIFY(started.wait(20000));
        }
        t.start();
        for (auto& p : many)
            p->requestStop();
        // One of them plays again at once, the others go.
        QSignalSpy frames(many.front().get(), &FfmpegPlayer::frameReady);
        many.front()->play(clip());
        many.resize(1);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(frames.wait(20000));
        many.clear();
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(FfmpegPlayer::backgroundThreads(), 0, 20000);
    }

    void frameRateCapSnapshotAndYuvOutput()
    {
        QSignalSpy frames(player.get(), &FfmpegPlayer::frameReady);
        QSignalSpy snaps(player.get(), &FfmpegPlayer::snapshotReady);
        player->controls().maxFps = 5.0;
        player->controls().targetWidth = 160;
        player->controls().targetHeight = 120;
        player->play(clip());
        QVERIFY(frames.wait(20000));
        QCOMPARE(frames.first().first().value<QImage>().size(), QSize(160, 120));
        frames.clear();
        QTest::qWait(2000); // 50 pictures of the clip; 10 pass the cap
        QVERIFY2(frames.size() >= 4 && frames.size() <= 15, qPrintable(QString::number(frames.size())));
        player->controls().snapshotRequest = true;
        QVERIFY(snaps.wait(5000));
        QCOMPARE(snaps.first().first().value<QImage>().size(), QSize(320, 240));

        // YUV output; a seek asked for before play belongs to no playback.
        QSignalSpy yuv(player.get(), &FfmpegPlayer::yuvFrameReady);
        player->controls().yuvOutput = true;
        player->controls().maxFps = 0.0;
        player->seekFraction(0.9);
        frames.clear();
        positions.clear();
        player->play(clip());
        QVERIFY(yuv.wait(20000));
        QVERIFY2(positions.first() < 2.0, qPrintable(QString::number(positions.first())));
        QCOMPARE(frames.size(), 0);
        const auto frame = yuv.last().first().value<std::shared_ptr<const YuvFrame>>();
        QVERIFY(frame && YuvDraw::isDrawable(*frame) && frame->keepAlive);
        QCOMPARE(QSize(frame->width, frame->height), QSize(320, 240));
    }

    void startPositionPauseAndSeekWhilePaused()
    {
        kvrtest::LogCapture log;
        player->options().audioEnabled = true; // the seek back must keep the sound and its clock
        QSignalSpy duration(player.get(), &FfmpegPlayer::durationKnown);
        // Start 6 s into the 12 s clip, which starts at 1.4 s of media time;
        // a seek lands at a keyframe near the target (one a second).
        player->play(clip(), QString(), QString(), QByteArray(), 6.0);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 20000);
        QVERIFY(qAbs(duration.first().first().toDouble() - 12.0) < 0.3);
        const double first = positions.first();
        QVERIFY2(first > 1.4 + 5.0 && first < 1.4 + 7.5, qPrintable(QString::number(first)));

        // Paused: nothing moves, and a seek asked for meanwhile waits.
        player->pause(true);
        QTest::qWait(300);
        const int shown = int(positions.size());
        player->seekFraction(0.1);
        QTest::qWait(700);
        QCOMPARE(int(positions.size()), shown);
        player->pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(positions.size() > shown + 3, 5000);
        QVERIFY2(positions.last() < first, qPrintable(QString::number(positions.last())));

        // Back before where playback began, sound there paces the pictures.
        const double back = positions.last();
        QTest::qWait(2500);
        QVERIFY2(positions.last() > back + 1.5, qPrintable(QString::number(positions.last() - back)));
        QVERIFY(!log.contains(QStringLiteral("Audio stopped; continuing on the wall clock")));
        QVERIFY(!log.contains(QStringLiteral("Playing without audio")));
    }

    // The ffmpeg tool writes a live playlist in real time on the relay's
    // route (one-second segments, a window of three). Playback follows it,
    // rides out the server being away for 4 s, and gives up after three
    // restarts once the playlist stops advancing, saying the picture stopped;
    // no restart shows the footage it finds again, all of it shown before,
    // nor does playing the stream again.
    void liveRelayThroughAnOutageAndAFrozenPlaylist()
    {
        const QString live = dir.filePath(QStringLiteral("mediamtx/hls/live1"));
        QVERIFY(QDir().mkpath(live));
        QProcess writer;
        writer.start(
            QStringLiteral("ffmpeg"),
            peers::testPictureArgs(120, true)
                + QStringLiteral("-f hls -hls_time 1 -hls_list_size 3 -hls_flags delete_segments -hls_segment_filename")
                      .split(QLatin1Char(' '))
                + QStringList{live + QStringLiteral("/part%d"), live + QStringLiteral("/index.m3u8")});
        QVERIFY(writer.waitForStarted(10000));
        const quint16 port = kvrtest::freePort();
        peers::Peer relay;
        QVERIFY(peers::startHls(relay, dir.path(), scriptPath, logPath, false, port));
        const QString url = QStringLiteral("http://127.0.0.1:%1/mediamtx/hls/live1/index.m3u8").arg(port);
        kvrtest::LogCapture log;
        QSignalSpy status(player.get(), &FfmpegPlayer::status);
        QSignalSpy reconnecting(player.get(), &FfmpegPlayer::reconnecting);
        player->options().autoReconnect = true;
        // Until the first playlist exists the server answers 404, which a
        // playlist fetch waits through.
        player->play(url);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > positions.first() + 3.0, 10000); // past the first window
        // The playlist is read again as it advances (on a busy machine the
        // pictures of the first window may come before the third read).
        QTRY_VERIFY_WITH_TIMEOUT(log.matching(QStringLiteral("[hls] index.m3u8 HTTP 200")).size() >= 3, 10000);

        relay.stop();
        const double before = positions.last();
        QTest::qWait(4000);
        QVERIFY(peers::startHls(relay, dir.path(), scriptPath, logPath, false, port));
        QTRY_VERIFY_WITH_TIMEOUT(positions.last() > before + 3.0, 30000);
        QVERIFY(!reconnecting.isEmpty());
        QCOMPARE(status.size(), 0);

        player->play(url);
        QTRY_VERIFY_WITH_TIMEOUT(player->isRunning() && positions.last() > before + 5.0, 20000);
        reconnecting.clear();
        writer.kill();
        writer.waitForFinished(5000);
        QVERIFY(reconnecting.wait(30000)); // the first restart: all the dropped thread showed is in
        const qsizetype shown = positions.size();
        QVERIFY(status.wait(60000));
        // The stream stopped; its connection never dropped.
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Picture stopped"));
        QCOMPARE(player->lastFailure(), PlayerFailure::Stopped);
        QCOMPARE(reconnecting.size(), 3);
        for (const QList<QVariant>& restart : std::as_const(reconnecting))
            QCOMPARE(restart.at(2).toString(), QStringLiteral("No new picture"));
        QCOMPARE(player->reconnectingFor(), PlayerFailure::Stopped);
        QCOMPARE(positions.size(), shown);

        // Played again (a tile trying again by itself), the frozen window's
        // footage is not shown as live; the stream stopped as before.
        status.clear();
        player->play(url);
        QVERIFY(status.wait(60000));
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Picture stopped"));
        QCOMPARE(positions.size(), shown);
    }

    // A hardware decoder that yields no picture ends its call and a software
    // decoder takes over, though restarts are off and without counting one;
    // one that fails to open is replaced by software at once, in place.
    void hardwareFallsBackToSoftware()
    {
        using Seam = FfmpegPlayer::HardwareSeam;
        for (const auto& [seam, line, openings] :
             {std::tuple{Seam::NoPicture, "hardware decoding produced no picture; switching to software", 2},
              std::tuple{Seam::FailOpen, "hardware decoder failed to open; decoding in software", 1}}) {
            kvrtest::LogCapture log;
            FfmpegPlayer::setHardwareSeam(seam);
            FfmpegPlayer p;
            p.options().audioEnabled = false;
            p.controls().hardwareDecode = true;
            QSignalSpy frames(&p, &FfmpegPlayer::frameReady);
            QSignalSpy opened(&p, &FfmpegPlayer::opened);
            QSignalSpy reconnecting(&p, &FfmpegPlayer::reconnecting);
            QSignalSpy status(&p, &FfmpegPlayer::status);
            p.play(clip());
            QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 20000);
            QVERIFY2(log.contains(QString::fromLatin1(line)), line);
            QCOMPARE(reconnecting.size() + status.size(), 0);
            QCOMPARE(opened.size(), openings);
        }
    }
};

KVR_TEST_MAIN(PlayerHls)

#include "tst_player_hls.moc"
