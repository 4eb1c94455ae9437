// The message routines and the application's default error report.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

#include "ui/Application.h"
#include "ui/UiSupport.h"
#include "ui/messages.h"

using namespace vornelle::ui;
using namespace uitest;

namespace {

// Adds nothing to UiTest; the tests below use its script, which records each box shown and each
// beep and supplies scripted answers.
class MessagesTest : public UiTest {};

}  // namespace

// Each case calls one routine and expects exactly one box; for example, the fatal ErrorBox must
// prefix its text with "Erreur fatale !\n", beep nothing because its last argument is false, and
// request termination.
TEST_F(MessagesTest, RoutinesShowTheirKindTitleAndText) {
    struct Case {
        const char* what;
        std::function<void()> call;
        BoxKind kind;
        QString title;
        QString text;
        std::vector<BeepKind> beeps;
        bool terminates;
    };
    const std::vector<Case> cases = {
        {"info",
         [] { InfoBox("Enregistré !", true); },
         BoxKind::Info,
         "Information",
         "Enregistré !",
         {BeepKind::Info},
         false},
        {"info, quiet", [] { InfoBox("x", false); }, BoxKind::Info, "Information", "x", {}, false},
        {"error",
         [] { ErrorBox("Entrée invalide !", false, true); },
         BoxKind::Error,
         "Erreur",
         "Erreur !\nEntrée invalide !",
         {BeepKind::Error},
         false},
        {"fatal error",
         [] { ErrorBox("Mémoire insuffisante", true, false); },
         BoxKind::Error,
         "Erreur",
         "Erreur fatale !\nMémoire insuffisante",
         {},
         true},
        {"confirm",
         [] { ConfirmBox("Remplacer ?", true); },
         BoxKind::Confirm,
         "Confirmation",
         "Remplacer ?",
         {BeepKind::Info},
         false},
        {"plain", [] { ShowMessage("Bonjour"); }, BoxKind::Plain, "Vornelle", "Bonjour", {}, false},
    };
    // Records and the terminate flag are reset for each case; otherwise the previous case's box
    // would make the size check fail.
    for (const Case& c : cases) {
        script.boxes.clear();
        script.beeps.clear();
        clearTerminateRequest();
        c.call();
        // ASSERT ends the test before boxes[0] is read when no box was recorded.
        ASSERT_EQ(script.boxes.size(), 1u) << c.what;
        EXPECT_EQ(script.boxes[0].kind, c.kind) << c.what;
        EXPECT_EQ(script.boxes[0].title, c.title) << c.what;
        EXPECT_EQ(script.boxes[0].text, c.text) << c.what;
        EXPECT_EQ(script.beeps, c.beeps) << c.what;
        EXPECT_EQ(terminateRequested(), c.terminates) << c.what;
    }
}

// Scripted answers are used in order: the first ConfirmBox gets true, the second false.
TEST_F(MessagesTest, ConfirmBoxGivesTheAnswer) {
    script.answers = {true, false};
    EXPECT_TRUE(ConfirmBox("?", false));
    EXPECT_FALSE(ConfirmBox("?", false));
}

// The real boxes: French buttons, and closing a confirmation means Non.
TEST_F(MessagesTest, QtBoxesHaveFrenchButtonsAndClosingMeansNo) {
    // With no interaction installed, the routines show real modal QMessageBox dialogs, so
    // something must close them from inside their event loop.
    setInteraction(nullptr);
    QStringList seen;
    // Each call starts a timer that polls every 10 ms for the active modal message box, records
    // its sorted button texts, closes it and only then deletes itself, so it keeps polling until
    // the box appears.
    auto closeWhenShown = [&seen] {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QStringList texts;
                for (QAbstractButton* b : box->buttons()) texts << b->text();
                texts.sort();
                seen << texts.join(u',');
                // Closing without pressing a button must count as Non, which the EXPECT_FALSE on
                // ConfirmBox checks.
                box->close();
                timer->deleteLater();
            }
        });
        timer->start(10);
    };
    closeWhenShown();
    EXPECT_FALSE(ConfirmBox("Continuer ?", false));
    closeWhenShown();
    InfoBox("Fini", false);
    EXPECT_EQ(seen, QStringList({"Non,Oui", "OK"}));
}

// A full stop is added when the last character's code is above '.': "a/b" and a trailing "2" or
// "é" get one, while "!", ")", "%" and "." are left alone; an empty message stays empty.
TEST(DefaultErrorReport, AddsAFullStopAfterCharactersThatSortAfterIt) {
    struct Case {
        QString message, shown;
    };
    for (const Case& c :
         {Case{"Fichier introuvable", "Fichier introuvable."},
          Case{"Entrée invalide !", "Entrée invalide !"}, Case{"Déjà fini.", "Déjà fini."},
          Case{"a/b", "a/b."}, Case{"(1, 2)", "(1, 2)"}, Case{"10 %", "10 %"},
          Case{"Mémoire insuffisante 2", "Mémoire insuffisante 2."},
          Case{"déjà vu é", "déjà vu é."}, Case{"", ""}}) {
        EXPECT_EQ(Application::reportText(c.message), c.shown) << c.message.toStdString();
    }
}

namespace {

// A receiver whose event handler fails.
class Failing : public QObject {
  public:
    bool event(QEvent*) override { throw std::runtime_error("Format inconnu"); }
};

}  // namespace

// The exception thrown during sendEvent must not escape; it is shown as an error box titled
// Vornelle with reportText's full stop added, and termination is not requested.
TEST_F(MessagesTest, UncaughtExceptionIsReportedAndTheProgramGoesOn) {
    Failing failing;
    QEvent event(QEvent::User);
    EXPECT_NO_THROW(QCoreApplication::sendEvent(&failing, &event));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(script.boxes[0].title, "Vornelle");
    EXPECT_EQ(script.boxes[0].text, "Format inconnu.");
    EXPECT_FALSE(terminateRequested());
}
