// One folder tree reaches the image list by three roads: the window's "Add All Image Files In
// Folder", a drop on the list, and the command-line tool's inputs. All three give one list.

#include "cli/inputs.h"
#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "shell/form1.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace stillreel;

namespace {

int argc = 1;
char arg0[] = "test_sametree";
char* argv[] = {arg0, nullptr};

class SameTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            new QApplication(argc, argv);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.filePath(QStringLiteral("D"));
        for (const char* f : {"a.jpg", "note.txt", "sub/s.jpg", "sub/deep/d.jpg", ".h.jpg",
                 "~t.jpg", "sub/~lock.txt"}) {
            test::writeFile(at(f), "x");
        }
        // The odd things a home folder holds: a broken link, a link to itself, a second way
        // to a folder, a way back up, and a named pipe that looks like a picture.
        for (const auto& [target, name] :
            std::initializer_list<std::pair<const char*, const char*>> {
                {"/nonexistent", "broken"}, {"self", "self"}, {"sub", "alias"}, {"..", "sub/up"}}) {
            ASSERT_EQ(::symlink(target, QFile::encodeName(at(name)).constData()), 0);
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe.jpg")).constData(), 0600), 0);
    }
    QString at(const char* relative) const
    {
        return root + QLatin1Char('/') + QString::fromUtf8(relative);
    }
    QStringList relative(const QStringList& paths) const
    {
        QStringList out;
        for (const QString& p : paths) {
            out << p.mid(root.size() + 1);
        }
        return out;
    }
    QStringList throughTheTool(const QString& extension)
    {
        const cli::CollectedInputs inputs = cli::collectInputs({root}, extension, dialogs);
        EXPECT_TRUE(inputs.missing.isEmpty());
        return relative(inputs.pictures);
    }

    test::ScratchSettings settings;
    QTemporaryDir scratch;
    QString root;
    test::FakeDialogs dialogs;
    Form1 form {dialogs};
};

TEST_F(SameTree, WindowScanAndToolGiveTheSameList)
{
    dialogs.inputAnswers.push_back(QStringLiteral("jpg"));
    dialogs.folderAnswers.push_back(root);
    form.PushButton5_Click();
    const QStringList window = relative(form.ListView1->model().entries());
    EXPECT_EQ(window,
        (QStringList {u"a.jpg"_qs, u"alias/s.jpg"_qs, u"sub/s.jpg"_qs, u"alias/deep/d.jpg"_qs,
            u"sub/deep/d.jpg"_qs}));
    EXPECT_EQ(throughTheTool(QStringLiteral("jpg")), window);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(SameTree, DropAndToolGiveTheSameList)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(root)});
    form.ListView1_OLEDragDrop(&data);
    const QStringList dropped = relative(form.ListView1->model().entries());
    EXPECT_EQ(dropped,
        (QStringList {u"a.jpg"_qs, u"note.txt"_qs, u"alias/s.jpg"_qs, u"sub/s.jpg"_qs,
            u"alias/deep/d.jpg"_qs, u"sub/deep/d.jpg"_qs}));
    EXPECT_EQ(throughTheTool(QString()), dropped);
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
