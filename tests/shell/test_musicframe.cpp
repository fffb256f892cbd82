// The window's Music frame: its fields, what it remembers, what it hands the create command
// and the show's length it shows.

#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "shell/form1.h"
#include "shell/qtdialogs.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stillreel;

namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at namespace
// scope and not on a stack frame that ends before the application does.
int argc = 1;
char arg0[] = "test_musicframe";
char* argv[] = {arg0, nullptr};

// Text of the length label whenever no length can be worked out, as for a zero or empty delay or
// an unreadable music file.
const QString kUnknown = QStringLiteral("Length: \u2014");

class MusicFrameTest : public ::testing::Test {
protected:
    // Only one QApplication may exist per process, so the first suite to run creates it and later
    // suites reuse it; it is never deleted.
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }

    // A sound file of `seconds` made by the ffmpeg tool in the scratch folder.
    QString tone(const QString& name, double seconds)
    {
        const QString path = m_dir.filePath(name);
        QProcess tool;
        // The lavfi sine source makes a tone of the given duration at 48000 samples a second; the
        // extension of path picks the container, which is how the tests get both WAV and FLAC
        // input.
        tool.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=d=%1:r=48000").arg(seconds), path});
        // Waits up to two minutes; a failure is only an EXPECT, so the test goes on with the
        // returned path and the later length checks fail alongside the tool's error output.
        const bool finished = tool.waitForFinished(120000);
        EXPECT_TRUE(finished && tool.exitCode() == 0)
            << name.toStdString() << ": " << tool.readAllStandardError().toStdString();
        return path;
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        test::writeFile(m_dir.filePath(name), bytes);
        return m_dir.filePath(name);
    }

    // The paths need not exist: the length tests show the label counting list entries without
    // reading them.
    static void addPictures(Form1& form, int count)
    {
        for (int i = 1; i <= count; ++i) {
            form.ListView1->model().Add(QStringLiteral("/pictures/%1.png").arg(i));
        }
    }

    // Types the text and leaves the box, as a user does.
    static void enterMusic(Form1& form, const QString& text)
    {
        form.TextMusic->setText(text);
        // Emitting the signal by hand stands in for focus leaving the box; the music files are
        // read only at this point and not on each setText.
        emit form.TextMusic->editingFinished();
    }

    // A fresh ScratchSettings is built for each test, and the defaults test relies on nothing
    // being stored before it.
    test::ScratchSettings settings;
    test::FakeDialogs dialogs;
    QTemporaryDir m_dir;
};

TEST_F(MusicFrameTest, FirstStartIsSilentMusicFittedToThePictures)
{
    Form1 form(dialogs);
    form.restoreMusicFields();
    EXPECT_EQ(form.TextMusic->text(), QString());
    EXPECT_EQ(form.ComboFit->currentText(), QStringLiteral("Music fits the pictures"));
    EXPECT_EQ(form.ComboFit->itemText(1), QStringLiteral("Pictures fit the music"));
    EXPECT_FALSE(form.CheckLoop->isChecked());
    EXPECT_EQ(form.SpinFadeOut->value(), 2);
    EXPECT_EQ(form.SpinFadeOut->minimum(), 0);
    EXPECT_EQ(form.SpinFadeOut->maximum(), 30);
    // An empty music box gives no paths, which createInputs reports as silent music and not as an
    // error.
    EXPECT_TRUE(form.createInputs().music.silent());
    // Every new control says what it is for.
    for (QWidget* w :
        {static_cast<QWidget*>(form.TextMusic), static_cast<QWidget*>(form.PushButtonMusic),
            static_cast<QWidget*>(form.ComboFit), static_cast<QWidget*>(form.CheckLoop),
            static_cast<QWidget*>(form.SpinFadeOut), static_cast<QWidget*>(form.LabelLength)}) {
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    }
}

TEST_F(MusicFrameTest, FieldsAreRememberedForTheNextStart)
{
    {
        Form1 form(dialogs);
        // The form is destroyed at the block's end, so the next form can only get these values
        // from the settings store.
        form.TextMusic->setText(QStringLiteral("/music/a.mp3;/music/b.ogg"));
        form.ComboFit->setCurrentIndex(1);
        // QComboBox signals only on a real change, so stepping through index 1 makes index 0 pass
        // through the change path and get stored; setting 0 straight from the default would not
        // signal.
        form.ComboFit->setCurrentIndex(0);
        form.CheckLoop->setChecked(true);
        form.SpinFadeOut->setValue(7);
    }
    Form1 again(dialogs);
    again.restoreMusicFields();
    EXPECT_EQ(again.TextMusic->text(), QStringLiteral("/music/a.mp3;/music/b.ogg"));
    EXPECT_EQ(again.ComboFit->currentIndex(), 0);
    EXPECT_TRUE(again.CheckLoop->isChecked());
    EXPECT_EQ(again.SpinFadeOut->value(), 7);

    // again is still alive when third is built, so these values must reach the store at the moment
    // of the change, not when a form is destroyed.
    again.ComboFit->setCurrentIndex(1);
    again.SpinFadeOut->setValue(0);
    Form1 third(dialogs);
    third.restoreMusicFields();
    EXPECT_EQ(third.ComboFit->currentIndex(), 1);
    EXPECT_EQ(third.SpinFadeOut->value(), 0);
    // Only music fitted to the pictures can end early or late.
    EXPECT_FALSE(third.CheckLoop->isEnabled());
    EXPECT_FALSE(third.SpinFadeOut->isEnabled());
}

TEST_F(MusicFrameTest, BrokenStoredValuesFallBackToTheDefaults)
{
    struct Case {
        const char* fit;
        const char* loop;
        const char* fade;
    };
    // Each row holds values the restore must reject: a fit index outside the two items, a fade
    // outside 0 to 30 or not a whole number, and loop text it does not accept.
    const Case cases[] = {
        {"7", "maybe", "31"},
        {"-1", "", "-1"},
        {"x", "yes", "two"},
        {"", "2.5.1", "2.5"},
    };
    for (const Case& c : cases) {
        WriteSetting(key::kMusicFit, QString::fromUtf8(c.fit));
        WriteSetting(key::kMusicLoop, QString::fromUtf8(c.loop));
        WriteSetting(key::kMusicFadeOut, QString::fromUtf8(c.fade));
        Form1 form(dialogs);
        form.restoreMusicFields();
        EXPECT_EQ(form.ComboFit->currentIndex(), 0) << c.fit;
        EXPECT_FALSE(form.CheckLoop->isChecked()) << c.loop;
        EXPECT_EQ(form.SpinFadeOut->value(), 2) << c.fade;
        // A rejected value falls back silently: no message box appears during restore.
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST_F(MusicFrameTest, TheCreateCommandIsHandedTheMusicChoice)
{
    Form1 form(dialogs);
    // Blanks around each path and empty entries between semicolons are dropped, while a blank
    // inside a file name stays, leaving exactly the two paths below.
    form.TextMusic->setText(QStringLiteral(" /music/a.mp3 ; ;/music/b c.ogg;"));
    form.ComboFit->setCurrentIndex(1);
    form.CheckLoop->setChecked(true);
    form.SpinFadeOut->setValue(5);
    const CreateInputs inputs = form.createInputs();
    EXPECT_EQ(inputs.music.paths,
        (std::vector<QString> {QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b c.ogg")}));
    EXPECT_EQ(inputs.music.fit.fit, MusicFit::PicturesToMusic);
    EXPECT_TRUE(inputs.music.fit.loop);
    // The spin box counts whole seconds and the inputs carry milliseconds: 5 becomes 5000.
    EXPECT_EQ(inputs.music.fit.fadeOutMilliseconds, 5000);

    form.ComboFit->setCurrentIndex(0);
    form.SpinFadeOut->setValue(0);
    // Only separators and blanks leave no path, so the music is silent while the fit and fade
    // choices are still handed over.
    form.TextMusic->setText(QStringLiteral(" ; "));
    const CreateInputs silent = form.createInputs();
    EXPECT_TRUE(silent.music.silent());
    EXPECT_EQ(silent.music.fit.fit, MusicFit::MusicToPictures);
    EXPECT_EQ(silent.music.fit.fadeOutMilliseconds, 0);
}

TEST_F(MusicFrameTest, LengthFollowsTheListAndTheDelay)
{
    struct Case {
        bool pause;
        const char* text;
        int pictures;
        const char* length;
    };
    // Option1 takes Text1 as seconds per picture and Option2 takes Text2 as pictures a second: 1.5
    // s times 3 is 4.5 s, 3 pictures at 2 a second is 1.5 s, 60 at the capped 30 a second is 2 s,
    // and 1800 s times 3 is 5400 s, shown with hours; zero pictures is a known 0 while a zero or
    // empty delay is unknown.
    const Case cases[] = {
        {true, "1.5", 3, "Length: 0:04.500"},
        {true, "3", 0, "Length: 0:00.000"},
        {true, "0", 3, "Length: \u2014"},
        {true, "", 3, "Length: \u2014"},
        {false, "2", 3, "Length: 0:01.500"},
        {false, "50", 60, "Length: 0:02.000"}, // at most 30 a second
        {true, "1800", 3, "Length: 1:30:00.000"},
    };
    for (const Case& c : cases) {
        Form1 form(dialogs);
        (c.pause ? form.Option1 : form.Option2)->setChecked(true);
        (c.pause ? form.Text1 : form.Text2)->setText(QString::fromUtf8(c.text));
        addPictures(form, c.pictures);
        EXPECT_EQ(form.LabelLength->text(), QString::fromUtf8(c.length))
            << c.text << " x " << c.pictures;
    }

    // The label follows changes to the list.
    Form1 form(dialogs);
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("1.5"));
    addPictures(form, 3);
    // Removing one of three entries leaves 2 times 1.5 = 3 s; clearing leaves zero pictures, a
    // known 0 length rather than unknown.
    form.ListView1->model().Remove(1);
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:03.000"));
    form.ListView1->model().Clear();
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:00.000"));
}

TEST_F(MusicFrameTest, PicturesFittedToTheMusicLastAsLongAsIt)
{
    const QString a = tone(QStringLiteral("a.wav"), 2);
    const QString b = tone(QStringLiteral("b.flac"), 1.25);
    Form1 form(dialogs);
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("1.5"));
    addPictures(form, 4);
    // The 2 s and 1.25 s files are read here; their total of 3.25 s becomes the show's length only
    // once the pictures are fitted to the music.
    enterMusic(form, a + QStringLiteral(";") + b);
    // Music fitted to the pictures leaves the show as the delay makes it.
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:06.000"));
    form.ComboFit->setCurrentIndex(1);
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:03.250"));
    EXPECT_TRUE(form.LabelMusicProblem->text().isEmpty());
}

TEST_F(MusicFrameTest, AFileThatCannotBeReadIsNamedWithItsReason)
{
    const QString good = tone(QStringLiteral("good.wav"), 1);
    const QString bad = write(QStringLiteral("notes.wav"), QByteArray("just some words\n"));
    const QString missing = m_dir.filePath(QStringLiteral("gone.mp3"));
    for (const QString& broken : {bad, missing}) {
        Form1 form(dialogs);
        form.Option1->setChecked(true);
        form.Text1->setText(QStringLiteral("1"));
        addPictures(form, 2);
        // With pictures fitted to the music the files decide the length, so one file that cannot
        // be read makes the length unknown.
        form.ComboFit->setCurrentIndex(1);

        // Nothing is read while the text is typed.
        form.TextMusic->setText(good + QStringLiteral(";") + broken);
        EXPECT_TRUE(form.LabelMusicProblem->text().isEmpty());

        emit form.TextMusic->editingFinished();
        EXPECT_EQ(form.LabelLength->text(), kUnknown);
        const QString name = QFileInfo(broken).fileName();
        // The problem text starts with the bare file name and a blank and carries more than a few
        // characters of reason after it; the full path is checked only in the tooltip.
        EXPECT_TRUE(form.LabelMusicProblem->text().startsWith(name + QLatin1Char(' ')))
            << form.LabelMusicProblem->text().toStdString();
        EXPECT_GT(form.LabelMusicProblem->text().size(), name.size() + 3);
        EXPECT_TRUE(form.LabelMusicProblem->toolTip().contains(broken));
        // Reading shows a wait pointer, which must be taken down even when a file fails.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr); // the wait pointer is gone

        // Taking the file out brings the length back.
        enterMusic(form, good);
        EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:01.000"));
        EXPECT_TRUE(form.LabelMusicProblem->text().isEmpty());
    }

    // A file mended meanwhile is read again when the box is left, its text unchanged.
    Form1 form(dialogs);
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("1"));
    addPictures(form, 2);
    form.ComboFit->setCurrentIndex(1);
    enterMusic(form, bad);
    EXPECT_EQ(form.LabelLength->text(), kUnknown);
    // tone passes -y to the tool, so the bad content is replaced in place under the same name.
    tone(QStringLiteral("notes.wav"), 3);
    emit form.TextMusic->editingFinished();
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:03.000"));
}

TEST_F(MusicFrameTest, TheBrowseButtonTakesSeveralFilesInOrder)
{
    const QString a = tone(QStringLiteral("a.wav"), 1);
    const QString b = tone(QStringLiteral("b.wav"), 1);
    Form1 form(dialogs);
    form.Option1->setChecked(true);
    form.Text1->setText(QStringLiteral("1"));
    addPictures(form, 4);
    form.ComboFit->setCurrentIndex(1);

    // The answer imitates a multiple selection: the folder, then each chosen name, separated by
    // NUL characters; the names come as b then a, and the box keeps that order.
    dialogs.fileAnswers.push_back({m_dir.path() + QChar(u'\0') + QStringLiteral("b.wav")
            + QChar(u'\0') + QStringLiteral("a.wav"),
        false});
    form.PushButtonMusic->click();
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    // The filter handed to the dialog must list sound extensions and a catch-all entry.
    EXPECT_TRUE(dialogs.fileDialogs[0].filter.contains(QStringLiteral("*.opus")));
    EXPECT_TRUE(dialogs.fileDialogs[0].filter.contains(QStringLiteral("All Files")));
    EXPECT_EQ(form.TextMusic->text(), b + QStringLiteral(";") + a);
    // Four pictures fitted to two 1 s files last 2 s, so the chosen files are read at once without
    // the box being left.
    EXPECT_EQ(form.LabelLength->text(), QStringLiteral("Length: 0:02.000"));

    // One file comes back as its full path; a cancelled dialog changes nothing.
    dialogs.fileAnswers.push_back({a, false});
    form.PushButtonMusic->click();
    EXPECT_EQ(form.TextMusic->text(), a);
    // An empty answer stands for a cancelled dialog; the stored list still matches the last real
    // choice.
    dialogs.fileAnswers.push_back({QString(), false});
    form.PushButtonMusic->click();
    EXPECT_EQ(form.TextMusic->text(), a);
    EXPECT_EQ(ReadSetting(key::kMusicFiles), a);
}

TEST(MusicFiles, SplitAndJoin)
{
    // An empty text yields no paths at all, not one empty path.
    EXPECT_TRUE(splitMusicPaths(QString()).empty());
    EXPECT_EQ(
        splitMusicPaths(QStringLiteral("a.mp3")), std::vector<QString> {QStringLiteral("a.mp3")});
    EXPECT_EQ(musicFilesText(QStringLiteral("/m/a.mp3")), QStringLiteral("/m/a.mp3"));
    // With NUL separators the first part is the folder and each later part a name inside it,
    // joined with semicolons; a text without NUL is taken as one full path.
    EXPECT_EQ(musicFilesText(QStringLiteral("/m") + QChar(u'\0') + QStringLiteral("x.ogg")
                  + QChar(u'\0') + QStringLiteral("y.ogg")),
        QStringLiteral("/m/x.ogg;/m/y.ogg"));
}

TEST(FileFilter, PairsBecomeQtFilters)
{
    // Each description|patterns pair becomes one Qt filter: semicolons between patterns turn into
    // blanks inside the parentheses.
    EXPECT_EQ(qtFileFilter(QStringLiteral("All Pictures (*.jpg;*.png)|*.jpg;*.png")),
        QStringLiteral("All Pictures (*.jpg *.png)"));
    // The description's own parenthesised list is rebuilt from the part after the bar, so (*.mp3)
    // grows to both patterns, and pairs are joined with two semicolons.
    EXPECT_EQ(qtFileFilter(QStringLiteral("Music (*.mp3)|*.mp3;*.ogg|All Files (*)|*")),
        QStringLiteral("Music (*.mp3 *.ogg);;All Files (*)"));
    // A description without parentheses gets the patterns appended; text without a bar passes
    // through unchanged.
    EXPECT_EQ(qtFileFilter(QStringLiteral("Pictures|*.bmp")), QStringLiteral("Pictures (*.bmp)"));
    EXPECT_EQ(qtFileFilter(QStringLiteral("*.bmp")), QStringLiteral("*.bmp"));
}

} // namespace
