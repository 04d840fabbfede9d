// The sign-in window against the fake organisation server: sign-in, errors,
// lockout, mobile verification, the code step, the remembered sign-in, the
// server dialog and the brand film.
#include "app/core/Settings.h"
#include "server/api/Tunables.h"
#include "server/shell/BrandVideo.h"
#include "server/shell/LoginRules.h"
#include "server/shell/LoginWindow.h"
#include "server/shell/ServerDialog.h"
#include "server/shell/SignInProgress.h"
#include "tests/server/api/ApiTestSupport.h"
#include "tests/server/shell/ShellTestSupport.h"
#include "tests/support/Drive.h"
#include "video/FfmpegPlayer.h"
#include "video/VideoStage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

using namespace kvr::core;
using namespace kvr::ui;
using namespace kvr::video;
using namespace kvr::api;
using namespace kvr::context;
using namespace kvr::shell;

using namespace shelltest;
using orgserver::Answer;

namespace {

const QString kLogin = QStringLiteral("/v2/login/");
const QString kResend = QStringLiteral("/api/otp/regenerate/");

// The window, shown, over the rig's server.
struct Form {
    Rig rig;
    LoginWindow w;
    QSignalSpy signedIn{&w, &LoginWindow::signedIn};
    Form() { w.show(); }

    QLineEdit* user() { return fieldOf(&w, "Username"); }
    QLineEdit* password() { return fieldOf(&w, "Password"); }
    QCheckBox* remember() { return w.findChild<QCheckBox*>(); }
    // The page and its visible messages, "page: message | ..."; a code page adds its code's length.
    QString describe()
    {
        static const char* pages[] = {"form", "code", "mobile", "lockout"};
        QStringList shown;
        for (QLabel* l : w.findChildren<QLabel*>("LoginError"))
            if (l->isVisible())
                shown << l->text();
        if (w.currentPage() == LoginWindow::CodePage) {
            auto* single = w.findChild<QLineEdit*>("OtpField");
            shown << QStringLiteral("%1 digits").arg(single->isVisible() ? single->maxLength() : w.otpBoxes().size());
        }
        return QStringLiteral("%1: %2").arg(pages[w.currentPage()], shown.join(" | "));
    }
    QPushButton* button(const QString& text) { return buttonNamed<QPushButton>(&w, text); }
    void click(const QString& text) { QTest::mouseClick(button(text), Qt::LeftButton); }
    void signIn(const QString& name, const QString& pass = "secret", bool keep = false)
    {
        user()->setText(name);
        password()->setText(pass);
        remember()->setChecked(keep);
        click("Sign in");
    }
    // The next sign-in is answered with `body`.
    void nextLogin(const QJsonObject& body, int status = 200) { rig.server.script(kLogin, Answer::json(status, body)); }
};

QJsonObject codeAnswer(int length, int seconds)
{
    return {{"details",
             QJsonObject{{"next", "otp"},
                         {"user_id", 1002},
                         {"otp_length", length},
                         {"otp_time", seconds},
                         {"mobile_number", "+91 98xxxxx210"}}}};
}

} // namespace

class TestLoginWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        for (const char* key : {Prefs::kRememberUser.name, Prefs::kServerBase.name, Prefs::kNativeMode.name})
            Prefs::remove(key);
    }

    void signInRemembersTheTrimmedUserAndSendsThePasswordAsTyped()
    {
        Form f;
        f.rig.server.addUser("asha", " pass word ", false);
        f.signIn("  asha  ", " pass word ", true);
        QTRY_COMPARE(f.signedIn.count(), 1);
        const QJsonObject sent = f.rig.server.requestsTo(kLogin).first().json();
        QCOMPARE(sent.value("username").toString() + '|' + sent.value("password").toString(), "asha| pass word ");
        QCOMPARE(Prefs::get(Prefs::kRememberUser), "asha");
        const auto saved = SessionStore::load();
        QVERIFY(saved && saved->username == QStringLiteral("asha")
                && saved->refreshToken == f.rig.server.lastIssuedRefresh);
        QVERIFY(f.password()->text().isEmpty());

        // Without remember-me the next sign-in forgets both.
        f.signIn("asha", " pass word ", false);
        QTRY_COMPARE(f.signedIn.count(), 2);
        QVERIFY(!Prefs::contains(Prefs::kRememberUser.name));
        QVERIFY(!SessionStore::load());
    }

    // "Remember me" that cannot be kept (the remembered sign-in's file
    // cannot be written) is said in the sign-in window before the main
    // window takes over; the person is signed in all the same.
    void rememberMeThatCannotBeKeptIsSaid()
    {
        Form f;
        f.rig.server.addUser("asha", "secret", false);
        SessionStore::clear();
        const QString path = SessionStore::filePath();
        QVERIFY(QDir().mkpath(path)); // a folder where the file is written
        Modal::reset();
        Modal::setStrict(true);
        Modal::answer(QMessageBox::Ok);
        QStringList shownWhenSignedIn;
        connect(&f.w, &LoginWindow::signedIn, &f.w, [&] { shownWhenSignedIn = Modal::shown(); });
        f.signIn("asha", "secret", true);
        QTRY_COMPARE(f.signedIn.count(), 1);
        const QString reason = SessionStore::lastWriteProblem();
        QVERIFY(!reason.isEmpty());
        QCOMPARE(
            shownWhenSignedIn,
            QStringList{QStringLiteral("Can’t remember the sign-in: ") + LoginRules::notRememberedText(path, reason)});
        QVERIFY(!SessionStore::active());
        QVERIFY(QDir(path).removeRecursively());
        Modal::setStrict(false);
    }

    // Each answer to a sign-in and where it leaves the window.
    void answersLeadToTheirPages()
    {
        QJsonObject locked = codeAnswer(6, 300); // a lockout beats the code step it asks for
        locked.insert("message", "Too many attempts. Try again in 15 minutes.");
        const std::tuple<QJsonObject, int, const char*, const char*> steps[] = {
            {{}, 0, "nope", "form: Username or password is incorrect."},
            {locked, 429, "secret", "lockout: Too many attempts. Try again in 15 minutes."},
            {{{"next", "ok"}}, 200, "secret", "form: Sign-in did not return a session."}, // success without a token
            {codeAnswer(4, 300), 200, "secret", "code: 4 digits"},
            {codeAnswer(-2, 300), 200, "secret", "code: 6 digits"}};
        Form f;
        for (const auto& [answer, status, password, shown] : steps) {
            if (status)
                f.nextLogin(answer, status);
            f.signIn("demo", password);
            QTRY_COMPARE(f.describe(), QString::fromUtf8(shown));
            QVERIFY(f.password()->text().isEmpty());
            if (f.w.currentPage() != LoginWindow::FormPage)
                f.click("Back to sign in");
        }
        // The single field of a code of another length takes the digits of a
        // paste, as the boxes do (its validator would refuse the whole text).
        f.nextLogin(codeAnswer(4, 300));
        f.signIn("demo");
        QTRY_COMPARE(f.describe(), "code: 4 digits");
        auto* single = f.w.findChild<QLineEdit*>("OtpField");
        QGuiApplication::clipboard()->setText("12 34");
        QTest::keySequence(single, QKeySequence::Paste);
        QCOMPARE(single->text(), "1234");
    }

    // A failed sign-in empties the password: Return there sends nothing and
    // asks for it, with the focus back in it; so for a blank user name, and
    // for both.
    void nothingIsSentWithoutAUserAndAPassword()
    {
        Form f;
        f.signIn("demo", "nope");
        QTRY_COMPARE(f.describe(), "form: Username or password is incorrect.");
        f.user()->setFocus();
        QTest::keyClick(f.password(), Qt::Key_Return);
        QCOMPARE(f.describe(), "form: Enter your password.");
        QCOMPARE(f.w.focusWidget(), f.password());
        f.user()->setText("   ");
        f.password()->setText("secret");
        QTest::keyClick(f.user(), Qt::Key_Return);
        QCOMPARE(f.describe(), "form: Enter your username.");
        QCOMPARE(f.w.focusWidget(), f.user());
        f.password()->clear();
        f.click("Sign in");
        QCOMPARE(f.describe(), "form: Enter your username and password.");
        f.signIn("demo");
        QTRY_COMPARE(f.signedIn.count(), 1);
        // The wrong password and the right one: nothing between them.
        QCOMPARE(f.rig.server.countOf(kLogin), 2);
    }

    void returnWhileSigningInSendsNothingMore()
    {
        Form f;
        f.rig.server.delayRule = [](const orgserver::Request& r) { return r.path == kLogin ? 300 : 0; };
        f.signIn("demo");
        QVERIFY(!f.button("Signing in")->isEnabled());
        QTest::keyClick(f.password(), Qt::Key_Return);
        QTest::keyClick(f.user(), Qt::Key_Return);
        QTRY_COMPARE(f.signedIn.count(), 1);
        QCOMPARE(f.rig.server.countOf(kLogin), 1);
    }

    // A server that takes the connection and never answers: the window says
    // where the sign-in stands and lets it be cancelled, which gives the
    // connection up and leaves the form as it was; left to run out of time,
    // it says that the server was reached and did not answer, with its
    // address and port, not that it could not be reached.
    void aSilentServerIsShownWaitedOnCancelledAndSaidAsSuch()
    {
        ApiClient& api = AppContext::instance().api;
        Form f;
        const QString at = QStringLiteral("127.0.0.1:%1").arg(f.rig.server.port());
        SignInProgress* progress = f.w.signInProgress();
        QVERIFY(!progress->isVisible());
        f.rig.server.script(kLogin, Answer::never());
        f.signIn("demo");
        QVERIFY(progress->isVisible() && !f.button("Signing in")->isEnabled());
        QCOMPARE(progress->cancelButton()->accessibleName(), "Cancel sign-in");
        QTRY_VERIFY2(
            progress->textLabel()->text().startsWith("Connected to " + at + ", waiting for the server to answer"),
            qPrintable(progress->textLabel()->text()));
        QCOMPARE(f.rig.server.http().inFlight(), 1);

        QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
        QVERIFY(!progress->isVisible() && f.button("Sign in")->isEnabled());
        QCOMPARE(f.password()->text(), "secret");
        QCOMPARE(f.describe(), "form: ");
        QTRY_COMPARE(f.rig.server.http().inFlight(), 0); // the connection was given up
        // Signing in again goes ahead, the cancelled answer never comes.
        f.click("Sign in");
        QTRY_COMPARE(f.signedIn.count(), 1);
        QCOMPARE(f.rig.server.countOf(kLogin), 2);
        // An answer that came just before Cancel, its handling still to run,
        // is dropped too.
        struct CancelFirst : QObject {
            SignInProgress* progress = nullptr;
            bool pressed = false;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::MetaCall && progress->running() && !pressed) {
                    pressed = true;
                    progress->cancelButton()->click();
                }
                return false;
            }
        } cancelFirst;
        cancelFirst.progress = progress;
        f.w.installEventFilter(&cancelFirst);
        f.signIn("demo");
        QTRY_VERIFY(cancelFirst.pressed);
        f.w.removeEventFilter(&cancelFirst);
        QCOMPARE(f.rig.server.countOf(kLogin), 3);
        QCOMPARE(f.password()->text(), "secret"); // an answer handled would have cleared it
        QCOMPARE(f.describe(), "form: ");
        QVERIFY(f.button("Sign in")->isEnabled() && !progress->isVisible());

        // Left to run out of time (a shorter one here than the program's).
        struct TimeoutBack {
            ApiClient& api;
            ~TimeoutBack()
            {
                ApiClientTestAccess::setTransferTimeout(api, int(kvr::api::tun::kTransferTimeout.count()));
            }
        } back{api};
        ApiClientTestAccess::setTransferTimeout(api, 3000);
        f.rig.server.script(kLogin, Answer::never());
        f.signIn("demo");
        QTRY_COMPARE_WITH_TIMEOUT(f.describe(),
                                  "form: Connected to " + at
                                      + ", but the server did not answer. Try again later, or change the server "
                                        "under \u201cServer\u201d.",
                                  15000);
        QVERIFY(!progress->isVisible() && f.button("Sign in")->isEnabled());
    }

    void codeBoxesThenTheCodeStepSignsInAndReturnsToTheForm()
    {
        Form f;
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        f.signIn("otp");
        QTRY_COMPARE(f.w.currentPage(), LoginWindow::CodePage);
        const QList<QLineEdit*> boxes = f.w.otpBoxes();
        QTRY_VERIFY(boxes[0]->hasFocus());

        // Typing moves on; a letter is refused where it was typed.
        boxes[2]->setFocus();
        QTest::keyClick(boxes[2], Qt::Key_7);
        QTRY_VERIFY(boxes[3]->hasFocus());
        QTest::keyClick(boxes[3], Qt::Key_X);
        QCOMPARE(boxes[3]->text(), QString());
        QVERIFY(boxes[3]->hasFocus());
        // Backspace in an empty box clears the one before and goes there.
        QTest::keyClick(boxes[3], Qt::Key_Backspace);
        QCOMPARE(boxes[2]->text(), QString());
        QTRY_VERIFY(boxes[2]->hasFocus());
        // So does it from the second box to the first; the first has none before it.
        boxes[0]->setText("4");
        boxes[1]->setFocus();
        QTest::keyClick(boxes[1], Qt::Key_Backspace);
        QCOMPARE(boxes[0]->text(), QString());
        QTRY_VERIFY(boxes[0]->hasFocus());
        QTest::keyClick(boxes[0], Qt::Key_Backspace);
        QVERIFY(boxes[0]->hasFocus());
        // A pasted code fills all six boxes, one digit each, focus in the last.
        boxes[3]->setText("123456");
        QCOMPARE(f.w.otpCode(), "123456");
        QTRY_VERIFY(boxes[5]->hasFocus());
        // A code as mail and messages show it, with spaces or dashes, gives
        // all six digits, one a box; a paste from the keyboard takes the
        // digits pasted alone, whatever the box held. A box takes no more than
        // such a code.
        for (const char* written : {"123 456", "1 2 3 4 5 6", "123-456"}) {
            for (QLineEdit* box : boxes)
                box->clear();
            boxes[2]->insert(QString::fromLatin1(written)); // as the box's own paste does it
            QCOMPARE(f.w.otpCode(), "123456");
            QVERIFY(
                std::all_of(boxes.cbegin(), boxes.cend(), [](const QLineEdit* b) { return b->text().size() == 1; }));
        }
        QGuiApplication::clipboard()->setText(" 654 321\n");
        boxes[3]->setFocus();
        QTest::keySequence(boxes[3], QKeySequence::Paste);
        QCOMPARE(f.w.otpCode(), "654321");
        QTRY_VERIFY(boxes[5]->hasFocus());
        QCOMPARE(boxes[0]->maxLength(), 24);
        // A middle click onto a filled box pastes the text selected elsewhere
        // as Ctrl+V does: spread from the first box, the box's own digit gone.
        if (QGuiApplication::clipboard()->supportsSelection()) {
            for (QLineEdit* box : boxes)
                box->clear();
            QTest::keyClick(boxes[0], Qt::Key_9);
            QCOMPARE(boxes[0]->text(), "9");
            QGuiApplication::clipboard()->setText("123 456", QClipboard::Selection);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), "123 456");
            QTest::mouseClick(boxes[0], Qt::MiddleButton, Qt::NoModifier, QPoint(40, 28));
            QCOMPARE(f.w.otpCode(), "123456");
        }
        // So does Paste in a box's own right-click menu.
        {
            for (QLineEdit* box : boxes)
                box->clear();
            QTest::keyClick(boxes[0], Qt::Key_9);
            QGuiApplication::clipboard()->setText("123 456");
            QContextMenuEvent menuAt(QContextMenuEvent::Mouse, QPoint(24, 28), boxes[0]->mapToGlobal(QPoint(24, 28)));
            QApplication::sendEvent(boxes[0], &menuAt);
            QPointer<QMenu> menu;
            QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
            QAction* paste = nullptr;
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QStringLiteral("&Paste")))
                    paste = a;
            QVERIFY(paste);
            paste->trigger();
            menu->close();
            QCOMPARE(f.w.otpCode(), "123456");
        }
        boxes[0]->setText("123456");

        // Five digits: nothing is sent.
        boxes[5]->clear();
        f.click("Verify");
        QCOMPARE(f.describe(), "code: Enter the 6-digit code. | 6 digits");
        QCOMPARE(f.rig.server.countOf("/api/otp/verify/"), 0);

        for (int round = 1; round <= 2; ++round) {
            f.w.otpBoxes()[0]->setText("111111");
            QTest::keyClick(f.w.otpBoxes()[5], Qt::Key_Return);
            QTRY_COMPARE(f.describe(), "code: That code is incorrect. | 6 digits");
            QCOMPARE(f.w.otpCode(), "111111"); // kept after a refusal
            if (round == 1) {
                f.w.otpBoxes()[0]->setText("123456"); // pasted
            } else {
                // Typed again over the refused code, from the first box: each
                // digit takes the place of the one its box held. A box the
                // focus lands on has its digit selected.
                QTest::mouseClick(f.w.otpBoxes()[3], Qt::LeftButton);
                QTRY_COMPARE(f.w.otpBoxes()[3]->selectedText(), "1");
                const QStringList faults = drive::retype(f.w.otpBoxes()[0], "123456", [&f] { return f.w.otpCode(); });
                QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
                QVERIFY(f.w.otpBoxes()[5]->hasFocus());
            }
            f.click("Verify");
            QTRY_COMPARE(f.signedIn.count(), round);
            // Shown again after a sign-out, the window offers the form, not a spent code page.
            QCOMPARE(f.w.currentPage(), LoginWindow::FormPage);
            f.signIn("otp");
            QTRY_COMPARE(f.w.currentPage(), LoginWindow::CodePage);
        }
    }

    void resendCountdownAndAnswers()
    {
        Form f;
        f.nextLogin(codeAnswer(6, 2));
        f.signIn("otp");
        QTRY_COMPARE(f.w.currentPage(), LoginWindow::CodePage);
        QPushButton* resend = f.button("Resend code in 0:02");
        QVERIFY(resend && !resend->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(resend->isEnabled(), 6000);
        QCOMPARE(resend->text(), "Resend code");

        // A confirmed resend with a new validity counts down again.
        f.rig.server.script(kResend, Answer::json(200, {{"success", true}, {"time", 90}}));
        f.click("Resend code");
        QTRY_COMPARE(resend->text(), "Code sent");
        QVERIFY(!resend->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(resend->text(), "Resend code in 1:29", 5000);

        // A fresh code step whose countdown has run out.
        auto freshCodeStep = [&f] {
            f.click("Back to sign in");
            f.nextLogin(codeAnswer(6, 1));
            f.signIn("otp");
            QTRY_VERIFY_WITH_TIMEOUT(f.button("Resend code") && f.button("Resend code")->isEnabled(), 6000);
        };
        // An answer with neither a new validity nor a confirmation starts no
        // countdown, so nothing would give the button back: it is usable again
        // at once, never a dead end.
        freshCodeStep();
        resend = f.button("Resend code");
        f.rig.server.script(kResend, Answer::json(200, {{"success", false}, {"message", "A code already exists."}}));
        const int asked = f.rig.server.countOf(kResend);
        f.click("Resend code");
        QTRY_COMPARE(f.rig.server.countOf(kResend), asked + 1);
        QTRY_VERIFY(resend->isEnabled());
        QCOMPARE(resend->text(), "Resend code");
        // The page says why no new code came, in the server's words.
        QCOMPARE(f.describe(), "code: A code already exists. | 6 digits");
        // ... or, when the server gave none, in its own.
        f.rig.server.script(kResend, Answer::json(200, {{"success", false}}));
        f.click("Resend code");
        QTRY_COMPARE(f.describe(), "code: No new code was sent. | 6 digits");
        QTRY_VERIFY(resend->isEnabled());
        // So does a confirmation without a new validity, once "Code sent" has shown.
        f.rig.server.script(kResend, Answer::json(200, {{"success", true}}));
        f.click("Resend code");
        QTRY_COMPARE(resend->text(), "Code sent");
        QTRY_VERIFY_WITH_TIMEOUT(resend->isEnabled() && resend->text() == "Resend code", 5000);

        // A code the server says has expired, while the countdown still runs:
        // the page says to resend, and "Resend code" is there to do it.
        f.click("Back to sign in");
        f.nextLogin(codeAnswer(6, 300));
        f.signIn("otp");
        QTRY_COMPARE(f.w.currentPage(), LoginWindow::CodePage);
        f.rig.server.script("/api/otp/verify/", Answer::json(400, {{"message", "OTP expired or not found."}}));
        f.w.otpBoxes()[0]->setText("123456");
        f.click("Verify");
        QTRY_COMPARE(f.describe(), "code: That code has expired. Resend a new one. | 6 digits");
        resend = f.button("Resend code");
        QVERIFY(resend && resend->isEnabled());
        QTest::qWait(1100); // a countdown tick would take it away again
        QVERIFY(resend->isEnabled() && resend->text() == "Resend code");
        f.rig.server.script(kResend, Answer::json(200, {{"success", true}, {"time", 300}}));
        f.click("Resend code");
        QTRY_COMPARE_WITH_TIMEOUT(resend->text(), "Resend code in 4:59", 5000);

        // A refusal of further resends is a lockout.
        freshCodeStep();
        f.rig.server.script(kResend, Answer::json(429, {{"message", "Slow down."}}));
        f.click("Resend code");
        QTRY_COMPARE(f.w.currentPage(), LoginWindow::LockoutPage);
    }

    void restoreSignsInKeepsThroughOutagesAndForgetsRefusals()
    {
        Rig rig;
        // A refresh token the server issued.
        ApiClient& api = AppContext::instance().api;
        QString issued;
        api.login("demo", "secret", true, [&](const LoginStart& a) { issued = a.refreshToken; });
        QTRY_VERIFY(!issued.isEmpty());
        api.logout();
        auto restore = [&](bool signsIn) {
            QVERIFY(SessionStore::save({"demo", issued, QDateTime::currentDateTimeUtc()}));
            LoginWindow w;
            w.show();
            QSignalSpy signedIn(&w, &LoginWindow::signedIn);
            w.restoreSavedSession();
            QVERIFY(w.restoring());
            QTRY_VERIFY(!w.restoring());
            QCOMPARE(signedIn.count(), signsIn ? 1 : 0);
            QCOMPARE(fieldOf(&w, "Username")->text(), "demo");
            QVERIFY(w.findChild<QCheckBox*>()->isChecked());
            QVERIFY(!labelNamed(&w, "Username or password is incorrect."));
        };
        restore(true);
        // The rotated token is stored (start-up wires that); with the old one
        // the server refuses, which forgets the remembered sign-in.
        api.logout();
        restore(false);
        QVERIFY(!SessionStore::load());
        // A server that hangs up without answering: kept.
        rig.server.script("/v2/token/refresh/", Answer::hangUp(), -1);
        restore(false);
        QVERIFY(SessionStore::load());
    }

    void serverDialogSavesAndKeepsTheSignInForTheSameServer()
    {
        Form f;
        const QString base = f.rig.server.baseUrl();
        QVERIFY(SessionStore::save({"demo", "tok", QDateTime::currentDateTimeUtc()}));
        f.signIn("demo", "bad");
        QTRY_COMPARE(f.describe(), "form: Username or password is incorrect.");
        // Fills the dialog behind the server button, closes it with `button`;
        // the text of the server button afterwards.
        auto runDialog = [&](const QString& server, const QString& relay, bool alwaysNative, const QString& button) {
            Modal::respond([=](QDialog& d) {
                fieldOf(&d, "Server address")->setText(server);
                fieldOf(&d, "Video relay address (optional)")->setText(relay);
                d.findChild<QCheckBox*>()->setChecked(alwaysNative);
                buttonNamed(&d, button)->click();
                return d.result();
            });
            QPushButton* serverButton = f.button(LoginRules::serverLabel(AppContext::instance().api.baseUrl()));
            QTest::mouseClick(serverButton, Qt::LeftButton);
            return QTest::qWaitFor([] { return Modal::pending() == 0; }, 5000) ? serverButton->text() : QString();
        };
        // The same server again, with a relay: the remembered sign-in stays.
        QCOMPARE(runDialog(base + "/", " 127.0.0.1:8554 ", false, "Save"),
                 QStringLiteral("Server: 127.0.0.1:%1").arg(f.rig.server.port()));
        QCOMPARE(f.describe(), "form: ");
        QVERIFY(SessionStore::load());
        QCOMPARE(Prefs::get(Prefs::kServerBase), base);
        QCOMPARE(Prefs::get(Prefs::kRelayAddress), "127.0.0.1:8554");

        // Another server, written without a scheme: forgotten, the label follows.
        QCOMPARE(runDialog("10.1.2.3:9000/app?x=1", {}, true, "Save"), "Server: 10.1.2.3:9000");
        QVERIFY(!SessionStore::load());
        QVERIFY(!Prefs::contains(Prefs::kRelayAddress.name));
        QVERIFY(Prefs::get(Prefs::kNativeMode));

        // "Open native" without the box: native now, not at every start; addresses not saved.
        QSignalSpy native(&f.w, &LoginWindow::openNativeRequested);
        runDialog("elsewhere.example.org", {}, false, "Open native");
        QCOMPARE(native.count(), 1);
        QVERIFY(!Prefs::get(Prefs::kNativeMode));
        QCOMPARE(Prefs::get(Prefs::kServerBase), "https://10.1.2.3:9000");
    }

    // Started with KVR_API_BASE, the person changes only the relay and
    // saves: the environment's address is not stored, so a later plain start
    // goes where it went before. An address the person types is stored.
    void serverDialogStoresNoAddressOfTheEnvironment()
    {
        ApiClient& api = AppContext::instance().api;
        const QString given = qEnvironmentVariable("KVR_API_BASE");
        QVERIFY(!given.isEmpty()); // the test kit's closed port
        api.setBaseUrl(given);     // as a start with it set does
        Prefs::remove(Prefs::kServerBase.name);
        auto save = [](const QString* server, const QString& relay) {
            ServerDialog d;
            d.show();
            if (server)
                fieldOf(&d, "Server address")->setText(*server);
            fieldOf(&d, "Video relay address (optional)")->setText(relay);
            buttonNamed(&d, "Save")->click();
            return d.result() == QDialog::Accepted;
        };
        QVERIFY(save(nullptr, QStringLiteral("127.0.0.1:8554")));
        QVERIFY(!Prefs::contains(Prefs::kServerBase.name));
        QCOMPARE(Prefs::get(Prefs::kRelayAddress), QStringLiteral("127.0.0.1:8554"));
        QCOMPARE(api.baseUrl(), given);
        // A user name and password in the address, or a user name alone,
        // are never stored: the dialog says to leave them out and stays open.
        for (const QString withLogin : {"http://alice:hunter2@127.0.0.1:7003", "http://alice@127.0.0.1:7003"}) {
            QVERIFY2(!save(&withLogin, QString()), qPrintable(withLogin));
            QVERIFY(!Prefs::contains(Prefs::kServerBase.name));
            QFile file(NativeMode::prefs().fileName());
            QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("alice"));
        }
        // Nor in the relay's.
        QVERIFY(!save(nullptr, QStringLiteral("bob:hunter3@127.0.0.1:8555")));
        QCOMPARE(Prefs::get(Prefs::kRelayAddress), QStringLiteral("127.0.0.1:8554"));
        const QString typed = QStringLiteral("http://127.0.0.1:7003");
        QVERIFY(save(&typed, QString()));
        QCOMPARE(Prefs::get(Prefs::kServerBase), typed);
        QCOMPARE(api.baseUrl(), typed);
        api.setBaseUrl(given);
        Prefs::remove(Prefs::kServerBase.name);
    }

    void connectionTestReportsServerAndVideo()
    {
        Rig rig;
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        const QString relayAt = QStringLiteral("127.0.0.1:%1").arg(relay.serverPort());
        ServerDialog d;
        d.show();
        fieldOf(&d, "Server address")->setText(rig.server.baseUrl());
        fieldOf(&d, "Video relay address (optional)")->setText(relayAt);
        QLabel* result = nullptr;
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->minimumHeight() == 68)
                result = l;
        auto run = [&] {
            d.runTest();
            return QTest::qWaitFor([&] { return buttonNamed(&d, "Test connection")->isEnabled(); }, 10000)
                ? result->styleSheet()
                : QString();
        };
        QCOMPARE(run(), "color: #5fe0a0;");
        QCOMPARE(result->text(), "Server: reachable (127.0.0.1)\nVideo: reachable (" + relayAt + ")");
        QCOMPARE(rig.server.countOf("/v2/auth/me/"), 1); // answered 401: reachable

        relay.close();
        QCOMPARE(run(), "color: #f5c26b;");
        fieldOf(&d, "Server address")->setText("http://" + relayAt);
        QCOMPARE(run(), "color: #ff8a8e;");
        QVERIFY(result->text().startsWith("Server: can’t reach 127.0.0.1 (nothing answers at that address and port)"));

        // A server that answers in plain HTTP where a secure connection was
        // asked for: said in plain words, the library's text only in the
        // log, and the dialog grows to show every line of the result.
        QTcpServer plain;
        QVERIFY(answerInPlainHttp(plain));
        fieldOf(&d, "Server address")->setText(QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort()));
        kvrtest::LogCapture log;
        QCOMPARE(run(), "color: #ff8a8e;");
        QVERIFY2(result->text().contains("(no secure connection:") && !result->text().contains("SSL"),
                 qPrintable(result->text()));
        QVERIFY(log.contains("[session] server check of 127.0.0.1 failed:"));
        const auto whole = [result] { return result->heightForWidth(result->width()) <= result->height(); };
        QVERIFY(whole());
        QTest::qWait(100);
        QVERIFY(whole());
        QCOMPARE(ServerRules::reachFailure(QNetworkReply::UnknownNetworkError, "odd"), QString("odd"));
    }

    void filmCopyIsWrittenOnceAndRestartsWithTheWindow()
    {
        QTemporaryDir dir;
        const QString film = QStringLiteral(":/brand/login.mp4");
        const QString copy = BrandVideo::copyOut(film, dir.path());
        const qint64 size = QFile(film).size();
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("kvr-login-film-%1.mp4").arg(size));
        // A truncated copy of the right name is written again.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFile::resize(copy, 5));
        QCOMPARE(BrandVideo::copyOut(film, dir.path()), copy);
        QCOMPARE(QFileInfo(copy).size(), size);

        LoginWindow w;
        w.resize(1100, 720);
        auto* brand = w.findChild<BrandVideo*>();
        FfmpegPlayer* player = brand->player();
        QVERIFY(!player->options().audioEnabled && player->options().loop);
        QSignalSpy pictures(player, &FfmpegPlayer::frameReady);
        w.show();
        QTRY_VERIFY(player->isRunning());
        // The film (800 x 900) comes as large as its column shows it, which
        // it covers, rather than at full size.
        QTRY_VERIFY_WITH_TIMEOUT(pictures.size() >= 3, 10000);
        const QSize picture = pictures.last().at(0).value<QImage>().size();
        const QSize column = VideoStage::devicePixelSize(brand->stage()->size(), brand->stage()->devicePixelRatioF());
        QVERIFY2(picture.width() >= column.width() - 1 && picture.height() >= column.height() - 1
                     && (picture.width() <= column.width() + 2 || picture.height() <= column.height() + 2)
                     && picture.height() < 900,
                 qPrintable(QStringLiteral("%1x%2 for %3x%4")
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(column.width())
                                .arg(column.height())));
        const int generation = player->currentGeneration();
        w.show(); // no hide in between: not restarted
        QCOMPARE(player->currentGeneration(), generation);
        w.hide();
        QVERIFY(!player->isRunning());
        w.show();
        QTRY_VERIFY(player->isRunning());
        QVERIFY(player->currentGeneration() != generation);
    }
};

KVR_TEST_MAIN(TestLoginWindow)

#include "tst_login_window.moc"
