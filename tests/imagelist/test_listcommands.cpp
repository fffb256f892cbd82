// The commands of the main window that fill, order and empty the image list,
// driven on a real Form1 with scripted dialogs.

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "shell/form1.h"
#include "shell/progressbar.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace stillreel;

namespace {

// QApplication keeps a reference to argc and the argv pointers, so both live at namespace scope
// for as long as the application object does.
int argc = 1;
char arg0[] = "test_listcommands";
char* argv[] = {arg0, nullptr};

// Turns UTF-8 literals into a QStringList, keeping their order.
QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list) {
        out << QString::fromUtf8(s);
    }
    return out;
}

class ListCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One QApplication serves every test in the process; it is created only when none exists
        // yet.
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        form.show();
        // The window must really be on screen, because row rectangles, scroll bars and the
        // synthetic mouse events all depend on its actual geometry.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    ImageListView& list() { return *form.ListView1; }
    void fill(const QStringList& texts)
    {
        // Clearing first makes each fill replace the list rather than add to it.
        list().Clear();
        list().model().AddMany(texts);
        QCoreApplication::processEvents(); // lets the view lay out its rows and scroll bars
    }
    // The line numbers of the error boxes shown, with the origin they name checked.
    std::vector<int> errorLines(const QString& origin) const
    {
        std::vector<int> lines;
        for (const test::ShownMessage& m : dialogs.messages) {
            // Every message shown must carry this title, not only the ones whose line is
            // collected.
            EXPECT_EQ(m.title, QStringLiteral("Application Error"));
            EXPECT_TRUE(m.text.contains(origin + QStringLiteral("at line ")))
                << m.text.toStdString();
            // The number is the text between the first "at line " and the next carriage return,
            // converted with toInt.
            lines.push_back(
                m.text.section(QStringLiteral("at line "), 1).section(u'\r', 0, 0).toInt());
        }
        return lines;
    }
    QString at(const QString& relative) const { return scratch.filePath(relative); }
    void file(const QString& relative) { test::writeFile(at(relative), "x"); }
    QPoint centreOf(int position)
    {
        // Positions are 1-based, like Select and SelectedIndex, so position 1 is model row 0.
        return list().visualRect(list().model().index(position - 1)).center();
    }
    struct Dropped {
        bool enterAccepted;
        bool dropAccepted;
    };
    // Drags data into the middle of the list and drops it there.
    Dropped dragAndDrop(const QMimeData& data)
    {
        const QPoint pos = list().viewport()->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &enter);
        QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &drop);
        // Whether each event was accepted tells if the list took the drag on entering and the drop
        // itself.
        return {enter.isAccepted(), drop.isAccepted()};
    }
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons held)
    {
        // Moves name no button, and the held buttons travel in held; presses and releases name the
        // left button.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(
            type, pos, list().viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &event);
    }

    // Members are built in declaration order, so the settings, the scratch folder and the fake
    // dialogs exist before form, which is constructed with dialogs.
    test::ScratchSettings settings;
    QTemporaryDir scratch;
    test::FakeDialogs dialogs;
    Form1 form {dialogs};
};

// ---- Add Image Files ----

struct AddFilesCase {
    const char* name;
    // The text the fake file dialog hands back; a null QString stands for Cancel.
    QString answer;
    QStringList expected;
};
void PrintTo(const AddFilesCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddFiles : public ListCommands, public ::testing::WithParamInterface<AddFilesCase> { };

TEST_P(AddFiles, AppendsTheSelectionInTheDialogsOrder)
{
    fill(names({"/already/there.jpg"}));
    // The second value of each answer is the too-many-files flag that the TooManyFiles test below
    // sets.
    dialogs.fileAnswers.push_back({GetParam().answer, false});
    form.PushButton1_Click();
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].title,
        QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    EXPECT_EQ(dialogs.fileDialogs[0].filter,
        QStringLiteral(
            "All Pictures (*.jpg;*.jpeg;*.bmp;*.gif;*.png)|*.jpg;*.jpeg;*.bmp;*.gif;*.png"));
    // The entry already in the list stays first, and the selection is appended after it.
    EXPECT_EQ(list().model().entries(), names({"/already/there.jpg"}) + GetParam().expected);
    EXPECT_TRUE(dialogs.messages.empty());
}

// A multiple selection arrives as the folder followed by each file name, separated by NUL
// characters; folder and name are joined with one slash, so "/" gives "/a.jpg", not "//a.jpg".
const QChar nul(u'\0');
INSTANTIATE_TEST_SUITE_P(Selections, AddFiles,
    ::testing::Values(AddFilesCase {"cancel", QString(), {}},
        // A single path is taken exactly as the dialog gave it.
        AddFilesCase {"one_file_unchanged", QStringLiteral("/pics//holiday 1.jpg"),
            names({"/pics//holiday 1.jpg"})},
        AddFilesCase {"three_files",
            QStringLiteral("/pics") + nul + u"b.jpg" + nul + u"a.png" + nul + u"c.gif",
            names({"/pics/b.jpg", "/pics/a.png", "/pics/c.gif"})},
        AddFilesCase {"root_folder", QStringLiteral("/") + nul + u"a.jpg" + nul + u"b.jpg",
            names({"/a.jpg", "/b.jpg"})},
        AddFilesCase {"network_share",
            QStringLiteral("//server/share") + nul + u"a.jpg" + nul + u"b.jpg",
            names({"//server/share/a.jpg", "//server/share/b.jpg"})},
        AddFilesCase {"already_in_list_added_again",
            QStringLiteral("/already") + nul + u"there.jpg" + nul + u"there.jpg",
            names({"/already/there.jpg", "/already/there.jpg"})}));

TEST_F(ListCommands, TooManyFilesShowsItsOwnMessageAndAddsNothing)
{
    dialogs.fileAnswers.push_back({QString(), true});
    form.PushButton1_Click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const test::ShownMessage& m = dialogs.messages[0];
    EXPECT_EQ(m.text,
        QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the "
                       "\"Add All\" button."));
    // A plain box with no icon and only an OK button, titled with the application's title.
    EXPECT_EQ(m.icon, MessageIcon::None);
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    EXPECT_EQ(m.title, appTitle());
    EXPECT_EQ(list().Count(), 0);
}

// ---- Add All Image Files In Folder ----

class AddFolder : public ListCommands {
protected:
    void SetUp() override
    {
        ListCommands::SetUp();
        // Besides the .jpg files, the tree holds a .jpeg, a "~" name, a hidden file and a .txt, so
        // each filter rule has something to leave out.
        for (const char* f : {"C/c.jpg", "C/c.jpeg", "C/A/a.jpg", "C/B/b.jpg", "C/A/A1/a1.jpg",
                 "C/B/B1/b1.jpg", "C/~skip.jpg", "C/.hidden.jpg", "C/A/A1/note.txt"}) {
            file(QString::fromUtf8(f));
        }
    }
    QStringList relativeEntries()
    {
        QStringList out;
        for (const QString& e : list().model().entries()) {
            // Entries are cut to paths relative to the scratch folder, dropping its path and one
            // separator.
            out << e.mid(scratch.path().size() + 1);
        }
        return out;
    }
};

TEST_F(AddFolder, AddsTheTreeLevelByLevelAndRemembersTheAnswers)
{
    // The stored last folder becomes the folder browser's starting folder.
    WriteSetting(key::kLastFolder, QStringLiteral("/last/place"));
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C")));
    form.PushButton5_Click();

    ASSERT_EQ(dialogs.inputs.size(), 1u);
    EXPECT_EQ(dialogs.inputs[0].prompt,
        QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                       "files, doc for all doc files, etc.)"));
    EXPECT_EQ(dialogs.inputs[0].title, appTitle());
    EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("jpg"));
    ASSERT_EQ(dialogs.folderBrowsers.size(), 1u);
    EXPECT_EQ(dialogs.folderBrowsers[0].title, QStringLiteral("Please select folder:"));
    EXPECT_EQ(dialogs.folderBrowsers[0].initialFolder, QStringLiteral("/last/place"));

    EXPECT_EQ(relativeEntries(),
        names({"C/c.jpg", "C/A/a.jpg", "C/B/b.jpg", "C/A/A1/a1.jpg", "C/B/B1/b1.jpg"}));
    EXPECT_EQ(ReadSetting(key::kExtension), QStringLiteral("jpg"));
    // Both answers are stored, so the next run starts from them.
    EXPECT_EQ(ReadSetting(key::kLastFolder), at(QStringLiteral("C")));
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(AddFolder, StarTakesEveryFileAndTheSameFolderTwiceAddsTwice)
{
    // The stored extension becomes the first prompt's default; after that run "*" is stored, so
    // the second prompt offers "*".
    WriteSetting(key::kExtension, QStringLiteral("png"));
    for (int run = 0; run < 2; ++run) {
        dialogs.inputAnswers.push_back(QStringLiteral("*"));
        dialogs.folderAnswers.push_back(at(QStringLiteral("C/A")));
    }
    form.PushButton5_Click();
    EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("png"));
    form.PushButton5_Click();
    EXPECT_EQ(dialogs.inputs[1].defaultText, QStringLiteral("*"));
    // "*" also takes note.txt, and the second run appends the same files again without removing
    // duplicates.
    EXPECT_EQ(relativeEntries(),
        names({"C/A/a.jpg", "C/A/A1/a1.jpg", "C/A/A1/note.txt", "C/A/a.jpg", "C/A/A1/a1.jpg",
            "C/A/A1/note.txt"}));
}

struct CancelCase {
    const char* name;
    // std::nullopt means the prompt was cancelled; an empty string means it was confirmed with
    // nothing typed.
    std::optional<QString> input;
    QString folder;
    // The extension expected in the settings afterwards, or "unset" when it was never written.
    const char* storedExtension;
    // How many folder browsers must have been shown before the command ended.
    size_t browsers;
};
void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}
class AddFolderCancel : public AddFolder, public ::testing::WithParamInterface<CancelCase> { };
TEST_P(AddFolderCancel, EndsWithoutAdding)
{
    dialogs.inputAnswers.push_back(GetParam().input);
    dialogs.folderAnswers.push_back(GetParam().folder);
    form.PushButton5_Click();
    EXPECT_EQ(list().Count(), 0);
    EXPECT_EQ(dialogs.folderBrowsers.size(), GetParam().browsers);
    // The fallback "unset" tells a key that was never written apart from any value stored; in
    // browser_cancelled, "gif" is already saved although no folder was chosen.
    EXPECT_EQ(ReadSetting(key::kExtension, QStringLiteral("unset")),
        QString::fromUtf8(GetParam().storedExtension));
    EXPECT_EQ(ReadSetting(key::kLastFolder, QStringLiteral("unset")), QStringLiteral("unset"));
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
    EXPECT_TRUE(dialogs.messages.empty());
}
INSTANTIATE_TEST_SUITE_P(Answers, AddFolderCancel,
    ::testing::Values(CancelCase {"input_cancelled", std::nullopt, QString(), "unset", 0},
        CancelCase {"input_empty", QString(), QString(), "unset", 0},
        CancelCase {"browser_cancelled", QStringLiteral("gif"), QString(), "gif", 1}));

TEST_F(AddFolder, HourglassShowsWhileFoldersAreSearchedAndListCommandsWait)
{
    fill(names({"/x/1.jpg", "/x/2.jpg"}));
    // The selected entry gives Move Up something to move, so an unchanged list proves the command
    // waited.
    list().Select(2);
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C")));
    int pointerDuringScan = -1;
    QStringList listDuringScan;
    // Runs from the event processing the scan does between folders.
    QTimer::singleShot(0, &form, [&] {
        pointerDuringScan = form.MousePointer();
        // Clear, Move Up and a double-click are all tried while the hourglass shows; none of them
        // may change the list.
        form.PushButton7_Click();
        form.PushButton3_Click();
        form.ListView1_DblClick();
        listDuringScan = list().model().entries();
    });
    form.PushButton5_Click();
    EXPECT_EQ(pointerDuringScan, pointer::kHourglass);
    EXPECT_EQ(listDuringScan, names({"/x/1.jpg", "/x/2.jpg"}));
    // The two earlier entries plus the tree's five .jpg files make seven.
    EXPECT_EQ(list().Count(), 7);
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
}

TEST_F(AddFolder, ClosingTheWindowDuringTheScanEndsItAtOnce)
{
    // Forty extra folders make the scan long enough to pause many more times after the window
    // closes.
    for (int i = 0; i < 40; ++i) {
        file(QStringLiteral("C/many/f%1/p.jpg").arg(i));
    }
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C")));
    bool laterEventRan = false;
    // Runs from the first event processing of the scan, like a click on the close box.
    QTimer::singleShot(0, &form, [&] {
        form.close();
        // This timer is queued only after close, so it would run only if the scan processed events
        // again.
        QTimer::singleShot(0, &form, [&] { laterEventRan = true; });
    });
    form.PushButton5_Click();
    // The scan ran no further event and listed nothing for the window that is gone.
    EXPECT_FALSE(laterEventRan);
    EXPECT_EQ(list().Count(), 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---- a long scan: its progress, and stopping it ----

TEST_F(AddFolder, ShowsHowFarTheScanHasComeAndGivesTheBarItsTextBack)
{
    const QString before = form.ProgressBar1->Text();
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C")));
    QStringList shown;
    QTimer watch;
    // A zero-interval timer samples the bar's text each time the scan processes events.
    QObject::connect(&watch, &QTimer::timeout, &form, [&] { shown << form.ProgressBar1->Text(); });
    watch.start(0);
    form.PushButton5_Click();
    watch.stop();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Searching: ")))
        << shown.first().toStdString();
    // The last pause comes after every folder was found and before the last folder's pictures.
    EXPECT_EQ(
        shown.last(), QStringLiteral("Searching: 4 folders, 4 pictures found so far - Esc stops"));
    // Once the command ends, the bar shows again the text it had before the scan.
    EXPECT_EQ(form.ProgressBar1->Text(), before);
    // The five .jpg files of the tree are listed.
    EXPECT_EQ(list().Count(), 5);
}

struct StopCase {
    const char* name;
    // The action that stops the scan, run from the scan's first pause.
    std::function<void(Form1&)> stop;
};
void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopScan : public AddFolder, public ::testing::WithParamInterface<StopCase> { };

TEST_P(StopScan, KeepsWhatWasFoundAndEndsTheCommand)
{
    for (int i = 0; i < 30; ++i) {
        // The width-2, zero-padded numbers give f00 to f29.
        file(QStringLiteral("C/many/f%1/p.jpg").arg(i, 2, 10, QLatin1Char('0')));
    }
    const QString before = form.ProgressBar1->Text();
    fill(names({"/x/earlier.jpg"}));
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C")));
    // Stopped at the scan's first pause, while it looks at the chosen folder: that folder's
    // pictures are still listed, nothing below it.
    QTimer::singleShot(0, &form, [&] { GetParam().stop(form); });
    form.PushButton5_Click();
    // The earlier entry is kept, and of the scan only C's own c.jpg got in.
    EXPECT_EQ(list().model().entries(),
        (QStringList {QStringLiteral("/x/earlier.jpg"), at(QStringLiteral("C/c.jpg"))}));
    EXPECT_EQ(dialogs.inputs.size(), size_t(1)); // the second press asked nothing
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
    EXPECT_EQ(form.ProgressBar1->Text(), before);
    EXPECT_TRUE(dialogs.messages.empty());

    // The next scan runs to the end.
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(at(QStringLiteral("C/many")));
    form.PushButton5_Click();
    // Two entries from the first run plus the thirty pictures under "many".
    EXPECT_EQ(list().Count(), 2 + 30);
}

INSTANTIATE_TEST_SUITE_P(Ways, StopScan,
    ::testing::Values(StopCase {"escape_in_the_list",
                          [](Form1& f) { QTest::keyClick(f.ListView1, Qt::Key_Escape); }},
        StopCase {"escape_in_the_window", [](Form1& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        StopCase {"the_button_again", [](Form1& f) { f.PushButton5->click(); }}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- dropping ----

QMimeData* fileDrag(const QStringList& paths)
{
    // The caller owns the returned object; the tests hold it in a unique_ptr.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        // fromLocalFile makes file URLs, the only kind the list accepts, as
        // DragWithoutFilesIsRefused shows.
        urls << QUrl::fromLocalFile(p);
    }
    data->setUrls(urls);
    return data;
}

TEST_F(AddFolder, DropOfFilesAndFoldersAppendsInTheSourcesOrder)
{
    const std::unique_ptr<QMimeData> data(fileDrag({at(u"C/~skip.jpg"_qs), at(u"C/B"_qs),
        at(u"missing.png"_qs), at(u"C/A/A1"_qs), at(u"C/c.jpg"_qs)}));
    const Dropped dropped = dragAndDrop(*data);
    EXPECT_TRUE(dropped.enterAccepted);
    EXPECT_TRUE(dropped.dropAccepted);
    // Dropped files are taken as given, even "~" names and missing ones; folders bring their
    // whole tree of openable files of any type.
    EXPECT_EQ(relativeEntries(),
        names({"C/~skip.jpg", "C/B/b.jpg", "C/B/B1/b1.jpg", "missing.png", "C/A/A1/a1.jpg",
            "C/A/A1/note.txt", "C/c.jpg"}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ListCommands, DragWithoutFilesIsRefused)
{
    // Plain text that merely looks like a path is refused, and so is a web URL; both are turned
    // down already at drag enter.
    QMimeData text;
    text.setText(QStringLiteral("/not/a/file/list.jpg"));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    for (const QMimeData* data : {&text, &web}) {
        EXPECT_FALSE(dragAndDrop(*data).enterAccepted);
    }
    EXPECT_EQ(list().Count(), 0);
}

// ---- Move Up / Move Down ----

enum class Move { Up, Down };
struct MoveCase {
    const char* name;
    Move move;
    QStringList before;
    int selected; // 0: none
    QStringList after;
    int selectedAfter; // 0: none
    // The line numbers of the error boxes expected under the command's origin, in the order they
    // were shown.
    std::vector<int> errorLines;
    // Whether the list must hold focus after the command.
    bool focused;
};
void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class Moves : public ListCommands, public ::testing::WithParamInterface<MoveCase> { };

TEST_P(Moves, MoveTheSelectedEntry)
{
    const MoveCase& c = GetParam();
    fill(c.before);
    if (c.selected) {
        list().Select(c.selected);
    }
    // Focus is first moved to another button, so focused checks that the command itself puts focus
    // back on the list.
    form.PushButton2->setFocus();
    if (c.move == Move::Up) {
        form.PushButton3_Click();
    } else {
        form.PushButton6_Click();
    }
    EXPECT_EQ(list().model().entries(), c.after);
    // 0 stands for no selection, matching the case table.
    EXPECT_EQ(list().hasSelection() ? list().SelectedIndex() : 0, c.selectedAfter);
    EXPECT_EQ(errorLines(c.move == Move::Up ? origin::kMoveUp : origin::kMoveDown), c.errorLines);
    EXPECT_EQ(list().hasFocus(), c.focused);
}

const QStringList abcd = names({"a", "b", "c", "d"});
// Moving up from 1 or down from the last entry leaves the list as it was but keeps the selection
// and focus; an empty list does not get focus.
INSTANTIATE_TEST_SUITE_P(Cases, Moves,
    ::testing::Values(
        MoveCase {"up_middle", Move::Up, abcd, 3, names({"a", "c", "b", "d"}), 2, {}, true},
        MoveCase {"up_first_changes_nothing", Move::Up, abcd, 1, abcd, 1, {}, true},
        MoveCase {"up_last", Move::Up, abcd, 4, names({"a", "b", "d", "c"}), 3, {}, true},
        MoveCase {"down_first", Move::Down, abcd, 1, names({"b", "a", "c", "d"}), 2, {}, true},
        MoveCase {"down_second_last_appends", Move::Down, abcd, 3, names({"a", "b", "d", "c"}), 4,
            {}, true},
        MoveCase {"down_last_changes_nothing", Move::Down, abcd, 4, abcd, 4, {}, true},
        MoveCase {"up_empty_list_no_focus", Move::Up, {}, 0, {}, 0, {}, false},
        MoveCase {"down_empty_list_no_focus", Move::Down, {}, 0, {}, 0, {}, false},
        // The moved copy lands at the new place; the other duplicates stay.
        MoveCase {"up_duplicates", Move::Up, names({"x", "y", "x", "x"}), 3,
            names({"x", "x", "y", "x"}), 2, {}, true},
        MoveCase {"down_duplicates", Move::Down, names({"x", "x", "y"}), 2, names({"x", "y", "x"}),
            3, {}, true},
        MoveCase {"up_nothing_selected", Move::Up, abcd, 0, abcd, 0, {104}, true},
        MoveCase {"down_nothing_selected", Move::Down, abcd, 0, abcd, 1, {104, 108, 110}, true}));

// ---- removing and clearing ----

struct DeleteCase {
    const char* name;
    Qt::Key key;
    // Modifiers held with the key; the list must act the same whatever they are.
    Qt::KeyboardModifiers modifiers;
    QStringList after;
};
void PrintTo(const DeleteCase& c, std::ostream* os)
{
    *os << c.name;
}
class DeleteKey : public ListCommands, public ::testing::WithParamInterface<DeleteCase> { };
TEST_P(DeleteKey, RemovesTheSelectedEntryWhateverIsHeld)
{
    fill(names({"a", "b", "c"}));
    list().Select(2);
    // The list needs focus so the key click reaches its own key handling.
    list().SetFocus();
    QTest::keyClick(&list(), GetParam().key, GetParam().modifiers);
    EXPECT_EQ(list().model().entries(), GetParam().after);
}
INSTANTIATE_TEST_SUITE_P(Keys, DeleteKey,
    ::testing::Values(DeleteCase {"plain", Qt::Key_Delete, Qt::NoModifier, names({"a", "c"})},
        DeleteCase {"shift", Qt::Key_Delete, Qt::ShiftModifier, names({"a", "c"})},
        DeleteCase {"ctrl", Qt::Key_Delete, Qt::ControlModifier, names({"a", "c"})},
        DeleteCase {"alt", Qt::Key_Delete, Qt::AltModifier, names({"a", "c"})},
        DeleteCase {"ctrl_shift_alt", Qt::Key_Delete,
            Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, names({"a", "c"})},
        DeleteCase {
            "backspace_is_not_delete", Qt::Key_Backspace, Qt::NoModifier, names({"a", "b", "c"})}));

TEST_F(ListCommands, DoubleClickRemovesTheEntry)
{
    fill(names({"a", "b", "c"}));
    // The first click selects row 3, and the double-click then removes the selected entry.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centreOf(3));
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(list().model().entries(), names({"a", "b"}));
}

TEST_F(ListCommands, RemovingWithNothingSelectedDoesNothing)
{
    fill(names({"a", "b"}));
    form.ListView1_DblClick();
    // Called directly with nothing selected; neither path may remove an entry or show a message.
    form.ListView1_KeyDown(46, Qt::ShiftModifier);
    EXPECT_EQ(list().Count(), 2);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ListCommands, ClearListEmptiesAtOnceWithoutAQuestion)
{
    QStringList many;
    // Twenty thousand entries, a long list, are still cleared without any confirmation message.
    for (int i = 0; i < 20000; ++i) {
        many << QStringLiteral("/p/%1.jpg").arg(i);
    }
    fill(many);
    list().Select(5);
    form.PushButton7_Click();
    EXPECT_EQ(list().Count(), 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ListCommands, EveryListCommandWaitsWhileTheHourglassShows)
{
    const QStringList before = names({"a", "b", "c"});
    const std::vector<std::pair<const char*, std::function<void()>>> commands {
        {"move up", [&] { form.PushButton3_Click(); }},
        {"move down", [&] { form.PushButton6_Click(); }},
        {"clear", [&] { form.PushButton7_Click(); }},
        {"double-click", [&] { form.ListView1_DblClick(); }},
        {"delete", [&] { QTest::keyClick(&list(), Qt::Key_Delete); }},
    };
    for (const auto& [name, run] : commands) {
        fill(before);
        list().Select(2);
        list().SetFocus();
        // Setting the hourglass by hand stands in for a running scan; each command must then leave
        // the list exactly as it was.
        form.setMousePointer(pointer::kHourglass);
        run();
        EXPECT_EQ(list().model().entries(), before) << name;
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// ---- drag to reorder ----

class DragToReorder : public ListCommands { };

TEST_F(DragToReorder, SweepCarriesTheTextEntryByEntry)
{
    fill(names({"one", "two", "three"}));
    mouse(QEvent::MouseButtonPress, centreOf(1), Qt::LeftButton);
    // Pressing on "one" and moving over rows 2 and 3 swaps it one row at a time: two one three,
    // then two three one.
    mouse(QEvent::MouseMove, centreOf(2), Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(3), Qt::LeftButton);
    EXPECT_EQ(list().model().entries(), names({"two", "three", "one"}));
    EXPECT_EQ(list().SelectedIndex(), 3);
    mouse(QEvent::MouseButtonRelease, centreOf(3), Qt::NoButton);
    // Releasing gives back the arrow pointer and ends the drag state.
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(form.isDraggingEntry());
}

TEST_F(DragToReorder, ShowsTheDragPointerFromTheProgramFolderWhenItLoads)
{
    fill(names({"one", "two"}));
    // The program folder is set before the icon file exists, so the cursor picture is read when
    // the press happens, not when the folder is set.
    form.setProgramFolder(scratch.path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(STILLREEL_TEST_DATA "/../../data/drag.ico"),
        at(QStringLiteral("drag.ico"))));
    mouse(QEvent::MouseButtonPress, centreOf(1), Qt::LeftButton);
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::BitmapCursor);
    // The icon becomes a 32-by-32 bitmap cursor.
    EXPECT_EQ(list().viewport()->cursor().pixmap().size(), QSize(32, 32));
    mouse(QEvent::MouseButtonRelease, centreOf(1), Qt::NoButton);
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::ArrowCursor);

    // Without it the entries still travel, under the arrow.
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("drag.ico"))));
    mouse(QEvent::MouseButtonPress, centreOf(1), Qt::LeftButton);
    EXPECT_EQ(list().viewport()->cursor().shape(), Qt::ArrowCursor);
    mouse(QEvent::MouseMove, centreOf(2), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centreOf(2), Qt::NoButton);
    EXPECT_EQ(list().model().entries(), names({"two", "one"}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(DragToReorder, DownSweepShiftsTheOthersUpLikeMoves)
{
    fill(names({"1", "2", "3", "4", "5"}));
    mouse(QEvent::MouseButtonPress, centreOf(2), Qt::LeftButton);
    for (int p : {3, 4, 5}) {
        mouse(QEvent::MouseMove, centreOf(p), Qt::LeftButton);
    }
    mouse(QEvent::MouseButtonRelease, centreOf(5), Qt::NoButton);
    // Entry 2 is carried to the end while 3, 4 and 5 each shift up one place, as repeated Move
    // Down would do.
    EXPECT_EQ(list().model().entries(), names({"1", "3", "4", "5", "2"}));
}

TEST_F(DragToReorder, JumpSwapsDirectlyAndEqualTextsStay)
{
    fill(names({"a", "b", "c", "d", "a"}));
    mouse(QEvent::MouseButtonPress, centreOf(1), Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(5), Qt::LeftButton); // same text: nothing
    EXPECT_EQ(list().model().entries(), names({"a", "b", "c", "d", "a"}));
    mouse(QEvent::MouseMove, centreOf(4), Qt::LeftButton); // jumps over b and c
    EXPECT_EQ(list().model().entries(), names({"d", "b", "c", "a", "a"}));
    // A point near the bottom that no row covers leaves the order alone.
    mouse(QEvent::MouseMove, QPoint(5, list().viewport()->height() - 2), Qt::LeftButton);
    EXPECT_EQ(list().model().entries(), names({"d", "b", "c", "a", "a"})); // empty space
    mouse(QEvent::MouseButtonRelease, centreOf(4), Qt::NoButton);
}

TEST_F(DragToReorder, DragFromEmptySpaceMovesNothing)
{
    fill(names({"a", "b", "c", "d"}));
    // A press on d and a move onto row 3 swaps it with c.
    mouse(QEvent::MouseButtonPress, centreOf(4), Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(3), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centreOf(3), Qt::NoButton);
    ASSERT_EQ(list().model().entries(), names({"a", "b", "d", "c"}));
    // Below the last entry: no entry is under the press, so none travels.
    const QPoint empty(5, list().viewport()->height() - 2);
    // HitTest returns 0 where no entry lies, which is what makes this press carry nothing.
    ASSERT_EQ(list().HitTest(empty), 0);
    mouse(QEvent::MouseButtonPress, empty, Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(2), Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centreOf(1), Qt::NoButton);
    EXPECT_EQ(list().model().entries(), names({"a", "b", "d", "c"}));
}

TEST_F(DragToReorder, MovesWithoutAPressedButtonChangeNothing)
{
    fill(names({"a", "b", "c"}));
    mouse(QEvent::MouseMove, centreOf(1), Qt::NoButton);
    mouse(QEvent::MouseMove, centreOf(3), Qt::NoButton);
    EXPECT_EQ(list().model().entries(), names({"a", "b", "c"}));
    // Moves without a button do not change the mouse pointer either.
    EXPECT_EQ(form.MousePointer(), pointer::kDefault);
}

// ---- dragging past the list's edges ----

enum class Edge { Top, Bottom };
// The pointer travels to one edge in half-row steps, then keeps moving a pixel back and
// forth inside the edge band, once per wiggle.
struct Sweep {
    Edge edge;
    int wiggles;
    bool ontoTheEndRow = false; // then on to the first or last entry itself
};
struct EdgeCase {
    const char* name;
    int pressed; // the entry the drag starts on, n01..n30
    std::vector<Sweep> sweeps;
    std::vector<int> expected; // the resulting order, by the entries' old numbers
};
void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

QString entryName(int number)
{
    // entryName(7) gives "n07"; the padding keeps all thirty names distinct and the same length.
    return QStringLiteral("n%1").arg(number, 2, 10, QLatin1Char('0'));
}

class DragPastTheEdge : public DragToReorder, public ::testing::WithParamInterface<EdgeCase> {
protected:
    // Thirty rows are more than the viewport can show, which SetUp checks through the scroll bar's
    // maximum.
    static constexpr int kEntries = 30;

    void SetUp() override
    {
        DragToReorder::SetUp();
        for (int i = 1; i <= kEntries; ++i) {
            original << entryName(i);
        }
        fill(original);
        ASSERT_GT(bar().maximum(), 0) << "the list must hold more than one screenful";
    }
    QScrollBar& bar() { return *list().verticalScrollBar(); }
    int rowHeight() { return list().visualRect(list().model().index(0)).height(); }
    int edgeY(Edge edge, int wiggle)
    {
        // The band lies 2 pixels inside the top or bottom of the viewport, and odd wiggles move
        // one pixel further inward; with a height of 200 the bottom edge alternates between 198
        // and 197.
        const int y = edge == Edge::Top ? 2 : list().viewport()->height() - 2;
        return y + (wiggle % 2 == 0 ? 0 : (edge == Edge::Top ? 1 : -1));
    }
    // Moves the pointer and checks that only the carried text changed its place.
    void moveTo(int y)
    {
        pointerY = y;
        mouse(QEvent::MouseMove, QPoint(10, y), Qt::LeftButton);
        // Removing the carried text from both lists and comparing them checks that every other
        // entry kept its original relative order.
        QStringList others = list().model().entries();
        others.removeAll(carried);
        QStringList expectedOthers = original;
        expectedOthers.removeAll(carried);
        ASSERT_EQ(others.join(u' ').toStdString(), expectedOthers.join(u' ').toStdString())
            << "an entry other than the dragged one moved";
    }
    // The carried entry's 1-based position, matching SelectedIndex.
    int carriedAt() { return int(list().model().entries().indexOf(carried)) + 1; }
    void sweep(const Sweep& s)
    {
        // Half a row per step makes the pointer cross every row without skipping one, and the step
        // is at least one pixel.
        const int step = std::max(1, rowHeight() / 2);
        const int target = edgeY(s.edge, 0);
        while (pointerY != target) {
            // min and max clamp the last step, so the loop lands exactly on target and ends.
            const int next = pointerY < target ? std::min(pointerY + step, target)
                                               : std::max(pointerY - step, target);
            ASSERT_NO_FATAL_FAILURE(moveTo(next));
        }
        const int direction = s.edge == Edge::Top ? -1 : 1;
        // limit is the scroll bar's value at the edge being swept toward.
        const int limit = s.edge == Edge::Top ? 0 : bar().maximum();
        for (int w = 1; w <= s.wiggles; ++w) {
            const int before = carriedAt();
            const int scrolled = bar().value();
            ASSERT_NO_FATAL_FAILURE(moveTo(edgeY(s.edge, w)));
            if (scrolled != limit) {
                // One swap with the neighbour and one row of scrolling per move.
                EXPECT_EQ(carriedAt(), before + direction) << "wiggle " << w;
                EXPECT_EQ(bar().value(), scrolled + direction) << "wiggle " << w;
            } else {
                // Scrolled to the end: the band may lie beyond the last row.
                EXPECT_LE(std::abs(carriedAt() - before), 1) << "wiggle " << w;
                EXPECT_EQ(bar().value(), limit) << "wiggle " << w;
            }
        }
        if (s.ontoTheEndRow) {
            // Optionally moves onto the first or last entry itself, which ends the carried entry
            // at that end.
            ASSERT_NO_FATAL_FAILURE(moveTo(centreOf(s.edge == Edge::Top ? 1 : kEntries).y()));
        }
    }

    QStringList original;
    QString carried;
    int pointerY = 0;
};

TEST_P(DragPastTheEdge, CarriesOneEntryAndScrollsOneRowAtATime)
{
    const EdgeCase& c = GetParam();
    carried = entryName(c.pressed);
    // Scrolling the pressed entry into view makes centreOf return a point inside the viewport.
    list().EnsureVisible(c.pressed);
    pointerY = centreOf(c.pressed).y();
    mouse(QEvent::MouseButtonPress, QPoint(10, pointerY), Qt::LeftButton);
    for (const Sweep& s : c.sweeps) {
        ASSERT_NO_FATAL_FAILURE(sweep(s));
    }
    mouse(QEvent::MouseButtonRelease, QPoint(10, pointerY), Qt::NoButton);
    QStringList expected;
    for (int n : c.expected) {
        expected << entryName(n);
    }
    EXPECT_EQ(list().model().entries().join(u' ').toStdString(), expected.join(u' ').toStdString());
    // The selection follows the carried entry to where it ended.
    EXPECT_EQ(list().SelectedIndex(), carriedAt());
}

std::vector<int> numbersFrom(std::initializer_list<std::pair<int, int>> runs)
{
    std::vector<int> out;
    for (const auto& [first, last] : runs) {
        for (int n = first; n <= last; ++n) {
            out.push_back(n);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, DragPastTheEdge,
    ::testing::Values(EdgeCase {"down_past_the_bottom_edge", 1, {{Edge::Bottom, 40, true}},
                          numbersFrom({{2, 30}, {1, 1}})},
        EdgeCase {
            "up_past_the_top_edge", 30, {{Edge::Top, 40, true}}, numbersFrom({{30, 30}, {1, 29}})},
        EdgeCase {"down_a_little_then_up_past_the_top_edge", 5,
            {{Edge::Bottom, 4}, {Edge::Top, 40, true}}, numbersFrom({{5, 5}, {1, 4}, {6, 30}})},
        EdgeCase {"up_a_little_then_down_past_the_bottom_edge", 26,
            {{Edge::Top, 4}, {Edge::Bottom, 40, true}},
            numbersFrom({{1, 25}, {27, 30}, {26, 26}})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DragToReorder, DroppingStaysAvailableAfterAnEntryWasClicked)
{
    fill(names({"a", "b"}));
    // A click on an entry must not leave the list unable to take a later drop of files.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centreOf(1));
    file(QStringLiteral("late.jpg"));
    const std::unique_ptr<QMimeData> data(fileDrag({at(QStringLiteral("late.jpg"))}));
    EXPECT_TRUE(dragAndDrop(*data).enterAccepted);
    // The dropped file is appended after the existing entries.
    EXPECT_EQ(list().model().entries(), names({"a", "b"}) << at(QStringLiteral("late.jpg")));
}

} // namespace
