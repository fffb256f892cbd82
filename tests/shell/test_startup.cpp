/*
 * Starts the main window as a fresh run would and checks what start-up does with the settings
 * store, the program folder and the fake dialogs. start() builds Form1 on the fake dialogs, points
 * it at a temporary program folder that SetUp fills with two samples, then runs Form_Load, which
 * restores the text fields and options, writes defaults back, records the sample list and loads an
 * optional skin sheet and hand pointer. Later tests drive the buttons, option clicks and mouse
 * moves of a started form, and a last suite checks the desktop folder lookup under a swapped home
 * folder. Every test shares the one QApplication.
 */
#include "core/apptitle.h"
#include "core/errorbox.h"
#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "shell/form1.h"
#include "shell/samples.h"
#include "shell/startup.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace stillreel;

namespace {

// QApplication keeps references to argc and argv, so they must outlive it.
int argc = 1;
char arg0[] = "test_startup";
char* argv[] = {arg0, nullptr};

// Default handed to ReadSetting so a key never written can be told apart from one stored empty.
const QString kMissing = QStringLiteral("<missing>");

class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
    // Two sample files go into the program folder before start(), so Form_Load has a list to
    // record.
    void SetUp() override
    {
        ASSERT_TRUE(program.isValid());
        test::writeFile(program.path() + QStringLiteral("/Samples/one.jpg"), "picture");
        test::writeFile(program.path() + QStringLiteral("/Samples/two.png"), "picture");
    }
    // setProgramFolder must come before Form_Load, which looks in that folder for the samples, the
    // skin sheet and the pointer file.
    std::unique_ptr<Form1> start()
    {
        auto form = std::make_unique<Form1>(dialogs);
        form->setProgramFolder(program.path());
        form->Form_Load();
        return form;
    }
    static QString stored(const QString& key) { return ReadSetting(key, kMissing); }

    test::ScratchSettings scratch;
    QTemporaryDir program;
    test::FakeDialogs dialogs;
};

TEST_F(Startup, FirstStartShowsTheDefaultsAndWritesThemBack)
{
    const auto form = start();
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join(u'\n').toStdString();
    EXPECT_EQ(form->Text1->text(), QStringLiteral("3"));
    EXPECT_EQ(form->Text2->text(), QStringLiteral("3"));
    EXPECT_EQ(form->Text3->text(), DesktopFolderPath());
    EXPECT_TRUE(form->Text3->text().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_FALSE(form->Option2->isChecked());

    EXPECT_EQ(stored(key::kText1), QStringLiteral("3"));
    EXPECT_EQ(stored(key::kText2), QStringLiteral("3"));
    EXPECT_EQ(stored(key::kText3), DesktopFolderPath());
    // Options are stored as the words True and False.
    EXPECT_EQ(stored(key::kOption1), QStringLiteral("True"));
    EXPECT_EQ(stored(key::kOption2), QStringLiteral("False"));
    EXPECT_EQ(unscrambleSampleList(stored(key::kSnapshot)),
        program.path() + QStringLiteral("/Samples/one.jpg|") + program.path()
            + QStringLiteral("/Samples/two.png"));
    // Keys nobody wrote stay missing.
    EXPECT_EQ(stored(key::kLastFolderDot), kMissing);

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Stillreel Studio"));
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(appTitle(), QStringLiteral("Stillreel"));
    EXPECT_EQ(form->ListView1->model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("Image File(s)"));
    // The width is given in twips and converted at the form's logical horizontal DPI, so the check
    // holds on any screen.
    EXPECT_EQ(form->ListView1->columnWidth(0), twipsToPixels(6500, form->logicalDpiX()));
    EXPECT_TRUE(form->ListView1->font().bold());
    EXPECT_EQ(form->ListView1->font().pointSize(), 9);
}

TEST_F(Startup, SecondStartRestoresWhatWasChanged)
{
    {
        const auto form = start();
        form->Text1->clear();
        form->Text2->setText(QStringLiteral("12"));
        form->Text3->setText(QStringLiteral("/srv/videos/"));
        // click runs the option's click handler, the path on which both option states are stored.
        form->Option2->click();
    }
    const QString snapshot = stored(key::kSnapshot);
    // A sample added later is not recorded: the list was recorded once.
    test::writeFile(program.path() + QStringLiteral("/Samples/three.gif"), "picture");

    const auto form = start();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->Text1->text(), QString()); // emptied, not back to "3"
    EXPECT_EQ(form->Text2->text(), QStringLiteral("12"));
    EXPECT_EQ(form->Text3->text(), QStringLiteral("/srv/videos/"));
    EXPECT_FALSE(form->Option1->isChecked());
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_EQ(stored(key::kText1), QString());
    EXPECT_EQ(stored(key::kSnapshot), snapshot);
}

TEST_F(Startup, EveryKeystrokeIsStored)
{
    const auto form = start();
    form->Text2->setFocus();
    // selectAll and insert replace the text as typing does; each change is stored at once, the
    // backspace included.
    form->Text2->selectAll();
    form->Text2->insert(QStringLiteral("2"));
    EXPECT_EQ(stored(key::kText2), QStringLiteral("2"));
    form->Text2->insert(QStringLiteral("5"));
    EXPECT_EQ(stored(key::kText2), QStringLiteral("25"));
    form->Text2->backspace();
    EXPECT_EQ(stored(key::kText2), QStringLiteral("2"));
}

TEST_F(Startup, AStoreThatCannotBeWrittenIsToldOnceAndValuesLiveOnInMemory)
{
    // The folder the settings file belongs in is a file.
    test::writeFile(scratch.folder().filePath(QStringLiteral("Corvanta")), "not a folder");
    // The expected message names the settings file inside the folder that cannot be created.
    const QString file
        = scratch.folder().filePath(QStringLiteral("Corvanta/Stillreel Studio.conf"));
    const auto form = start();
    form->Text2->setFocus();
    form->Text2->selectAll();
    // Three keystrokes and an option click each fail to save, yet the warning box appears only
    // once.
    for (const char* typed : {"1", "2", "5"}) {
        form->Text2->insert(QString::fromUtf8(typed));
    }
    form->Option2->click();
    ASSERT_EQ(dialogs.messages.size(), 1u) << dialogs.messageTexts().join(u'\n').toStdString();
    EXPECT_EQ(dialogs.messages[0].text,
        QStringLiteral("The settings cannot be saved in ") + file + QStringLiteral(": ")
            + scratch.folder().filePath(QStringLiteral("Corvanta"))
            + QStringLiteral(" is a file, not a folder.\r\n\r\nChanges are kept until the "
                             "program ends."));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Stillreel"));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
    // The values still work while the program runs.
    EXPECT_EQ(stored(key::kText2), QStringLiteral("125"));
    EXPECT_EQ(stored(key::kOption2), QStringLiteral("True"));
    // Text1 was never touched, so the default written at start-up is still read back from memory.
    EXPECT_EQ(stored(key::kText1), QStringLiteral("3"));
    EXPECT_FALSE(unscrambleSampleList(stored(key::kSnapshot)).isEmpty());
}

TEST_F(Startup, OptionClicksStoreBothStates)
{
    const auto form = start();
    form->Option2->click();
    EXPECT_EQ(stored(key::kOption1), QStringLiteral("False"));
    EXPECT_EQ(stored(key::kOption2), QStringLiteral("True"));
    form->Option1->click();
    EXPECT_EQ(stored(key::kOption1), QStringLiteral("True"));
    EXPECT_EQ(stored(key::kOption2), QStringLiteral("False"));
}

struct OptionRow {
    const char* name;
    const char* option1;
    const char* option2;
    bool checked1, checked2;
    int errorLine; // 0: no error box
};

void PrintTo(const OptionRow& row, std::ostream* out)
{
    *out << row.name;
}

class StoredOptions : public Startup, public ::testing::WithParamInterface<OptionRow> { };

TEST_P(StoredOptions, AreReadAsBooleansAndANonBooleanIsReportedWhileStartUpGoesOn)
{
    const OptionRow& row = GetParam();
    // Stored words are read without regard to case, 0 as false and -1 as true; text that is no
    // boolean, such as sometimes or an empty value, is reported and its option left unchecked.
    WriteSetting(key::kOption1, QString::fromUtf8(row.option1));
    WriteSetting(key::kOption2, QString::fromUtf8(row.option2));
    // Text2 gets a value so the end of the test can show that start-up still restored fields after
    // the error box.
    WriteSetting(key::kText2, QStringLiteral("8"));
    const auto form = start();
    EXPECT_EQ(form->Option1->isChecked(), row.checked1);
    EXPECT_EQ(form->Option2->isChecked(), row.checked2);
    // The number in the box is the row's errorLine, passed with the start-up origin.
    if (row.errorLine) {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text,
            errorBoxText(QStringLiteral("Type mismatch"), origin::kFormLoad, row.errorLine));
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Application Error"));
    } else {
        EXPECT_TRUE(dialogs.messages.empty());
    }
    // Start-up went on: the other fields are restored, the window titled.
    EXPECT_EQ(form->Text2->text(), QStringLiteral("8"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Stillreel Studio"));
}

INSTANTIATE_TEST_SUITE_P(Table, StoredOptions,
    ::testing::Values(OptionRow {"words", "false", "TRUE", false, true, 0},
        OptionRow {"numbers", "0", "-1", false, true, 0},
        OptionRow {"badOption1", "sometimes", "True", false, true, 120},
        OptionRow {"badOption2", "False", "", false, false, 122},
        // Restoring Option1 runs its click, which stores both states before Option2 is read.
        OptionRow {"badOption2ReplacedByOption1sClick", "True", "junk", true, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Startup, SkinFilePaintsTheWindowInButtonFaceAndAppliesItsStyleSheet)
{
    const QByteArray sheet = "QPushButton { font-weight: bold; }";
    // The skin sheet is looked for at x/o.cjs under the program folder and applied as it stands.
    test::writeFile(program.path() + QStringLiteral("/x/o.cjs"), sheet);
    const auto form = start();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->styleSheet(), QString::fromUtf8(sheet));
    const QColor face = form->palette().color(QPalette::Button);
    // The window, both frames and both options fill their background with the palette's button
    // colour.
    for (QWidget* w : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->Frame2),
             static_cast<QWidget*>(form->Frame4), static_cast<QWidget*>(form->Option1),
             static_cast<QWidget*>(form->Option2)}) {
        EXPECT_TRUE(w->autoFillBackground()) << w->objectName().toStdString();
        EXPECT_EQ(w->palette().color(QPalette::Window), face) << w->objectName().toStdString();
    }
}

TEST_F(Startup, WithoutSkinTheStandardLookStays)
{
    const auto form = start();
    EXPECT_TRUE(form->styleSheet().isEmpty());
    // Without the sheet nothing is switched to filling its own background.
    EXPECT_FALSE(form->autoFillBackground());
    EXPECT_FALSE(form->Frame2->autoFillBackground());
}

struct CursorRow {
    const char* name;
    bool present;
    const char* damage; // what replaces the shipped bytes: "truncate", "random", "empty" or ""
};

void PrintTo(const CursorRow& row, std::ostream* out)
{
    *out << row.name;
}

class HandCursor : public Startup, public ::testing::WithParamInterface<CursorRow> { };

TEST_P(HandCursor, LoadsWhenPresentAndAWrongFileIsReportedOnce)
{
    const CursorRow& row = GetParam();
    const std::string damage = row.damage;
    if (row.present) {
        // The pointer file shipped with the program, read from the source tree relative to the
        // test data folder.
        QFile shipped(QStringLiteral(STILLREEL_TEST_DATA "/../../data/HAND-M.CUR"));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        QByteArray bytes = shipped.readAll();
        if (damage == "truncate") {
            bytes.truncate(100);
        } else if (damage == "random") {
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                // A fixed filler keeps every run alike while giving bytes that are not a cursor
                // file.
                bytes[i] = char((i * 7919 + 13) % 251);
            }
        } else if (damage == "empty") {
            bytes.clear();
        }
        test::writeFile(handCursorFilePath(program.path()), bytes);
    }
    // Only an undamaged file that is present loads; a missing file is silent, while a damaged one
    // gives exactly one error box.
    const bool loads = row.present && damage.empty();
    const auto form = start();
    if (row.present && !loads) {
        ASSERT_EQ(dialogs.messages.size(), 1u) << dialogs.messageTexts().join(u'\n').toStdString();
        EXPECT_EQ(dialogs.messages[0].text,
            errorBoxText(QStringLiteral("The pointer file ") + handCursorFilePath(program.path())
                    + QStringLiteral(" is damaged or not a cursor file; the arrow is used instead"),
                origin::kFormLoad, 106));
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Application Error"));
    } else {
        EXPECT_TRUE(dialogs.messages.empty());
    }
    // Start-up went on after the pointer step either way.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Stillreel Studio"));
    EXPECT_EQ(form->hasMouseIcon(), loads);
    form->setMousePointer(pointer::kCustom);
    // With no loaded pointer the custom pointer falls back to the arrow.
    EXPECT_EQ(form->cursor().shape(), loads ? Qt::BitmapCursor : Qt::ArrowCursor);
}

INSTANTIATE_TEST_SUITE_P(Table, HandCursor,
    ::testing::Values(CursorRow {"shipped", true, ""}, CursorRow {"missing", false, ""},
        CursorRow {"truncated", true, "truncate"}, CursorRow {"random_bytes", true, "random"},
        CursorRow {"empty", true, "empty"}),
    [](const auto& row) { return std::string(row.param.name); });

struct FolderRow {
    const char* name;
    const char* chosen; // nullptr: cancelled
    const char* text3;
    const char* lastFolderDot;
};

void PrintTo(const FolderRow& row, std::ostream* out)
{
    *out << row.name;
}

class OutputFolder : public Startup, public ::testing::WithParamInterface<FolderRow> { };

TEST_P(OutputFolder, ChosenFolderGetsOneTrailingSeparator)
{
    const FolderRow& row = GetParam();
    const auto form = start();
    form->Text3->setText(QStringLiteral("/before/"));
    // An empty answer stands for a cancelled folder dialog.
    dialogs.folderAnswers.push_back(row.chosen ? QString::fromUtf8(row.chosen) : QString());
    form->PushButton9->click();
    ASSERT_EQ(dialogs.folderBrowsers.size(), 1u);
    EXPECT_EQ(dialogs.folderBrowsers[0].title, QStringLiteral("Save To This Folder"));
    // The dialog opens with no initial folder even though Text3 holds one.
    EXPECT_EQ(dialogs.folderBrowsers[0].initialFolder, QString());
    EXPECT_EQ(form->Text3->text(), QString::fromUtf8(row.text3));
    EXPECT_EQ(stored(key::kText3), QString::fromUtf8(row.text3));
    // kLastFolderDot keeps the folder as the dialog returned it, while Text3 and its stored copy
    // get exactly one trailing separator, so / stays /; a cancel leaves kLastFolderDot unwritten.
    EXPECT_EQ(stored(key::kLastFolderDot), QString::fromUtf8(row.lastFolderDot));
    EXPECT_TRUE(dialogs.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFolder,
    ::testing::Values(FolderRow {"cancel", nullptr, "/before/", "<missing>"},
        FolderRow {"folder", "/media/Pictures", "/media/Pictures/", "/media/Pictures"},
        FolderRow {"root", "/", "/", "/"},
        FolderRow {"blanks", "/home/me/My Videos", "/home/me/My Videos/", "/home/me/My Videos"}),
    [](const auto& row) { return std::string(row.param.name); });

const QString kSizeAdvice = QStringLiteral(
    "The video looks much better if the pictures have the same or similar dimensions (height and "
    "width).\r\n\r\nQuestions? Please contact Team Corvanta at "
    "https://stillreel-studio.org/contact/");
const QString kPlayerAdvice = QStringLiteral(
    "The output videos do not play well with Windows Media Player.\r\n\r\nHowever, they do play "
    "well with Media Player Classic - Home Cinema. It is strongly recommended that you download "
    "and use MPC-HC with the video files created with this software.\r\n\r\nWould you like to "
    "open this website in your browser so you can see?");
const QString kSearch = QStringLiteral("https://www.bing.com/search?q=download+mpc-hc");

TEST_F(Startup, HelpShowsBothMessagesAndOpensTheSearchOnYes)
{
    const auto form = start();
    // Answers are used in order: Ok for the advice box, Yes for the question that follows.
    dialogs.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Yes};
    form->PushButton4->click();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, kSizeAdvice);
    EXPECT_EQ(dialogs.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(dialogs.messages[1].text, kPlayerAdvice);
    EXPECT_EQ(dialogs.messages[1].buttons, MessageButtons::YesNo);
    for (const auto& shown : dialogs.messages) {
        EXPECT_EQ(shown.icon, MessageIcon::None);
        EXPECT_EQ(shown.title, QStringLiteral("Stillreel"));
    }
    EXPECT_EQ(dialogs.opened, QStringList {kSearch});
    // The search address must also parse under strict URL rules.
    EXPECT_TRUE(QUrl(kSearch, QUrl::StrictMode).isValid());
}

TEST_F(Startup, HelpAnsweredNoOpensNothing)
{
    const auto form = start();
    // No answers are queued, so the question counts as answered No and nothing opens.
    form->PushButton4->click();
    EXPECT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(dialogs.opened.isEmpty());
}

TEST_F(Startup, ABrowserThatCannotStartIsReported)
{
    const auto form = start();
    // Opening the address fails, so a third box reports it with the help origin.
    dialogs.shellOpenSucceeds = false;
    dialogs.messageAnswers = {MessageAnswer::Ok, MessageAnswer::Yes};
    form->PushButton4->click();
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[2].text,
        errorBoxText(QStringLiteral("The web browser could not be started for ") + kSearch,
            origin::kHelp, 104));
}

TEST_F(Startup, AFolderThatCannotBeShownIsReportedByTheLoadButton)
{
    const auto form = start();
    dialogs.shellOpenSucceeds = false;
    dialogs.messageAnswers = {MessageAnswer::Yes};
    form->PushButton8->click();
    // The samples are still added before the folder fails to open.
    EXPECT_EQ(form->ListView1->Count(), 2);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].text,
        errorBoxText(QStringLiteral("The file manager could not be started for ") + program.path()
                + QStringLiteral("/Samples/"),
            origin::kLoadSamples, 100));
}

TEST_F(Startup, LoadSampleButtonAddsTheRecordedSamples)
{
    const auto form = start();
    form->PushButton8->click();
    // The second click adds nothing because both samples are already listed, but asks again.
    form->PushButton8->click();
    EXPECT_EQ(form->ListView1->Count(), 2);
    EXPECT_EQ(dialogs.messages.size(), 2u); // the question, twice; no error box
}

// Hover: what each surface does to the window's pointer.
struct HoverRow {
    const char* surface;
    int before;
    int after;
};

void PrintTo(const HoverRow& row, std::ostream* out)
{
    *out << row.surface << " from " << row.before;
}

class Hover : public Startup, public ::testing::WithParamInterface<HoverRow> {
protected:
    // A mouse move as the window system delivers it: to the control under the pointer,
    // travelling on to its parents when that control does not take it.
    static void moveOver(QWidget* widget, QPoint at)
    {
        // The global position is mapped from the local one so handlers see a consistent pair.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)),
            Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    static QPoint emptySpot(QWidget* widget)
    {
        // The window's and the frames' own surface: their bottom left corner is bare.
        return QPoint(3, widget->height() - 3);
    }
    static void moveOverSurface(Form1& form, const char* name)
    {
        // Form1 names the window itself, which findChild would not return.
        QWidget* widget = QLatin1String(name) == QLatin1String("Form1")
            ? &form
            : form.findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(widget, nullptr) << name;
        // Group boxes and the window get a bare corner, since their centre lies over child
        // controls that would take the move first; other controls get their centre.
        const bool bare = qobject_cast<QGroupBox*>(widget) || widget == &form;
        moveOver(widget, bare ? emptySpot(widget) : widget->rect().center());
    }
};

TEST_P(Hover, SetsThePointerForItsSurface)
{
    const HoverRow& row = GetParam();
    const auto form = start();
    form->show();
    form->setMousePointer(row.before);
    moveOverSurface(*form, row.surface);
    EXPECT_EQ(form->MousePointer(), row.after) << row.surface;
}

std::vector<HoverRow> hoverRows()
{
    // Buttons switch the default pointer to the custom one, the window, frames and Text1 switch it
    // back, and each surface leaves an hourglass alone.
    std::vector<HoverRow> rows;
    for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
             "PushButton5", "PushButton6", "PushButton7", "PushButton8", "PushButton9"}) {
        rows.push_back({button, pointer::kDefault, pointer::kCustom});
        rows.push_back({button, pointer::kHourglass, pointer::kHourglass});
    }
    for (const char* surface : {"Form1", "Frame2", "Frame4", "Text1"}) {
        rows.push_back({surface, pointer::kCustom, pointer::kDefault});
        rows.push_back({surface, pointer::kHourglass, pointer::kHourglass});
    }
    // Controls without a hover handler leave the pointer as it was.
    for (const char* other : {"Text2", "Text3", "Option1", "Option2", "ProgressBar1"}) {
        rows.push_back({other, pointer::kCustom, pointer::kCustom});
        rows.push_back({other, pointer::kDefault, pointer::kDefault});
    }
    return rows;
}

// The starting pointer goes into the name because each surface appears in two rows and gtest needs
// unique names.
INSTANTIATE_TEST_SUITE_P(Table, Hover, ::testing::ValuesIn(hoverRows()), [](const auto& row) {
    return std::string(row.param.surface) + "_from" + std::to_string(row.param.before);
});

TEST_F(Startup, HoverFromAButtonOverText2OntoFrame2)
{
    const auto form = start();
    form->show();
    Hover::SetUpTestSuite();
    // Moves are sent straight to each control in turn, as the pointer would cross them.
    QMouseEvent overButton(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form->PushButton9, &overButton);
    EXPECT_EQ(form->MousePointer(), pointer::kCustom);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor); // no hand cursor file here
    QMouseEvent overText2(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form->Text2, &overText2);
    // Text2 has no hover handler, so the custom pointer set over the button stays until the bare
    // part of Frame2 resets it.
    EXPECT_EQ(form->MousePointer(), pointer::kCustom);
    QMouseEvent overFrame(QEvent::MouseMove, QPointF(3, form->Frame2->height() - 3), QPointF(),
        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form->Frame2, &overFrame);
    EXPECT_EQ(form->MousePointer(), pointer::kDefault);
}

TEST_F(Startup, ClosingTheWindowEndsTheProgram)
{
    const auto form = start();
    form->show();
    // Closing is queued until exec is running; closing the last window must end the loop with 0,
    // while the fallback below would give 1.
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); }); // not ended by closing
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace

namespace {

struct DesktopRow {
    const char* name;
    bool desktopExists;
    const char* expectedUnderHome;
};

void PrintTo(const DesktopRow& row, std::ostream* out)
{
    *out << row.name;
}

class DesktopFolder : public ::testing::TestWithParam<DesktopRow> {
protected:
    void SetUp() override
    {
        // Saves the real values so TearDown can put them back; qgetenv gives a null array for an
        // unset variable.
        m_home = qgetenv("HOME");
        m_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        // Pointing the config folder into the temporary home keeps the real account's settings out
        // of the desktop lookup.
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    }
    void TearDown() override
    {
        qputenv("HOME", m_home);
        // A variable that was unset before is unset again rather than left set to an empty value.
        m_config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", m_config);
    }
    QTemporaryDir home;

private:
    QByteArray m_home, m_config;
};

TEST_P(DesktopFolder, IsTheDesktopOrElseHomeWithOneTrailingSeparator)
{
    const DesktopRow& row = GetParam();
    if (row.desktopExists) {
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    }
    // Without a Desktop folder the home folder is used, in both cases with one trailing separator.
    EXPECT_EQ(DesktopFolderPath(), home.path() + QString::fromUtf8(row.expectedUnderHome));
}

INSTANTIATE_TEST_SUITE_P(Table, DesktopFolder,
    ::testing::Values(
        DesktopRow {"desktop", true, "/Desktop/"}, DesktopRow {"noDesktop", false, "/"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
