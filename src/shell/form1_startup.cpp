// Form1's start-up, its remembered fields, help, samples, output folder and hover feedback.

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "core/settings.h"
#include "form1.h"
#include "imagelist/imagelistview.h"
#include "imagelist/paths.h"
#include "platform/dialogs.h"
#include "samples.h"
#include "startup.h"

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QRadioButton>
#include <functional>

namespace stillreel {

namespace {

// The product's own web site, on the host its support mail address names.
const QString kContactAddress = QStringLiteral("https://")
    + kSupportAddress.section(QLatin1Char('@'), 1) + QStringLiteral("/contact/");
const QString kSearchAddress = QStringLiteral("https://www.bing.com/search?q=download+mpc-hc");

const QString kPictureSizeAdvice
    = QStringLiteral("The video looks much better if the pictures have the same or similar "
                     "dimensions (height and width).")
    + QStringLiteral("\r\n") + QStringLiteral("\r\n")
    + QStringLiteral("Questions? Please contact Team Corvanta at ") + kContactAddress;

const QString kPlayerAdvice
    = QStringLiteral("The output videos do not play well with Windows Media Player.")
    + QStringLiteral("\r\n") + QStringLiteral("\r\n")
    + QStringLiteral("However, they do play well with Media Player Classic - Home Cinema. It is "
                     "strongly recommended that you download and use MPC-HC with the video files "
                     "created with this software.")
    + QStringLiteral("\r\n") + QStringLiteral("\r\n")
    + QStringLiteral("Would you like to open this website in your browser so you can see?");

// The column width is given in twips and turned into pixels at the window's logical dpi; 6500
// twips is 6500/1440 of an inch, about 433 pixels at 96 dpi.
constexpr int kListColumnTwips = 6500;

// Restoring an option is like clicking it: selecting runs its click handler. Clearing
// a selected option leaves both cleared, which exclusive radio buttons do not allow by
// themselves.
void restoreOption(QRadioButton& option, bool selected, const std::function<void()>& click)
{
    if (selected) {
        option.setChecked(true);
        click();
    } else if (option.isChecked()) {
        option.setAutoExclusive(false);
        option.setChecked(false);
        // Exclusivity is switched back on at once, so later clicks on either option still clear
        // the other.
        option.setAutoExclusive(true);
    }
}

} // namespace

// Restores the window in a fixed order: skin, hand cursor, sample snapshot, title and icon, list
// header, font and column width, then the three text fields and the two options from the settings.
// The music and motion fields are restored last, outside the guarded procedure.
void Form1::Form_Load()
{
    GuardedProcedure proc(m_dialogs, origin::kFormLoad);
    proc.step(102, [&] { ApplySkin(); });
    if (proc.test(104, [&] { return FileExists(handCursorFilePath(m_programFolder)); })) {
        // A damaged file is reported and leaves the window with the arrow.
        proc.step(106, [&] { setMouseIcon(loadCursorFile(handCursorFilePath(m_programFolder))); });
    }
    // The sample list is recorded only while no snapshot is stored, so a later start keeps the
    // record made at the first one.
    if (proc.test(108, [] { return ReadSetting(key::kSnapshot).isEmpty(); })) {
        proc.step(108, [&] { RecordSampleList(m_programFolder); });
    }
    proc.step(110, [&] {
        setWindowTitle(kProductTitle);
        setWindowIcon(QIcon(QStringLiteral(":/stillreel/stillreel-studio.png")));
    });
    proc.step(110, [] { MakeAppTitle(); });
    proc.step(112, [&] {
        ListView1->model().setHeaderText(QStringLiteral("Image File(s)"));
        QFont font(QStringLiteral("Arial"), 9, QFont::Bold);
        font.setStyleHint(QFont::SansSerif); // Arial is rare on Linux; take its look-alike
        ListView1->setFont(font);
    });
    proc.step(114, [&] {
        // A logical dpi of 0 or less would give no width, so 96 is used then.
        const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
        ListView1->setColumnWidth(0, twipsToPixels(kListColumnTwips, dpi));
    });
    // With nothing stored, the first two fields show "3" and the folder field shows the desktop
    // folder with a trailing "/".
    proc.step(116, [&] { Text1->setText(ReadSetting(key::kText1, QStringLiteral("3"))); });
    proc.step(118, [&] { Text2->setText(ReadSetting(key::kText2, QStringLiteral("3"))); });
    proc.step(118, [&] { Text3->setText(ReadSetting(key::kText3, DesktopFolderPath())); });
    // Option1 defaults to selected and Option2 to not. Restoring a selected Option1 runs its
    // click, which stores both buttons' states before Option2 is restored; Option2's own restore
    // then stores the pair again if it is selected.
    proc.step(120, [&] {
        const bool selected = parseBoolean(ReadSetting(key::kOption1, QStringLiteral("1")));
        restoreOption(*Option1, selected, [this] { Option1_Click(); });
    });
    proc.step(122, [&] {
        const bool selected = parseBoolean(ReadSetting(key::kOption2, QStringLiteral("0")));
        restoreOption(*Option2, selected, [this] { Option2_Click(); });
    });
    restoreMusicFields();
    restoreMotionFields();
    // 124-130 switch the window and the drawing surfaces to pixels; Qt works in pixels
    // throughout, so those statements have nothing to do.
    proc.at(130);
}

void Form1::Form_Unload()
{
    // quit() only stops the outer event loop; a create command yielding to the queue would go
    // on converting and writing behind the closed window unless told to stop.
    if (m_busy) {
        // Only a run still in progress is marked abandoned; m_closed is set on every close.
        m_abandoned = true;
    }
    m_closed = true;
    QCoreApplication::quit();
}

void Form1::ApplySkin()
{
    const QString skin = skinFilePath(m_programFolder);
    if (FileExists(skin)) {
        applySkinFile(*this, skin);
    }
}

void Form1::Text1_Change()
{
    // Each edit is written at once, so the next Form_Load shows the last text typed, even a
    // partial one.
    WriteSetting(key::kText1, Text1->text());
}

void Form1::Text2_Change()
{
    WriteSetting(key::kText2, Text2->text());
}

void Form1::Text3_Change()
{
    WriteSetting(key::kText3, Text3->text());
}

void Form1::Option1_Click()
{
    // Both states are stored on every click, so the stored pair always matches the buttons,
    // whichever of the two was clicked.
    WriteSetting(key::kOption1, booleanText(Option1->isChecked()));
    WriteSetting(key::kOption2, booleanText(Option2->isChecked()));
}

void Form1::Option2_Click()
{
    Option1_Click(); // both clicks store both states
}

void Form1::PushButton4_Click()
{
    GuardedProcedure proc(m_dialogs, origin::kHelp);
    proc.step(100, [&] {
        m_dialogs.message(kPictureSizeAdvice, MessageButtons::Ok, MessageIcon::None, appTitle());
    });
    // If the question's step leaves the answer unset, it stays Yes and the search page is still
    // opened; only an explicit No stops here.
    MessageAnswer answer = MessageAnswer::Yes;
    proc.step(102, [&] {
        answer = m_dialogs.message(
            kPlayerAdvice, MessageButtons::YesNo, MessageIcon::None, appTitle());
    });
    if (answer == MessageAnswer::No) {
        return;
    }
    proc.step(104, [&] {
        // A browser that cannot be started becomes a StatementError naming the address, raised
        // inside the guarded step.
        if (!m_dialogs.shellOpen(kSearchAddress)) {
            throw StatementError(
                QStringLiteral("The web browser could not be started for ") + kSearchAddress);
        }
    });
}

void Form1::PushButton8_Click()
{
    GuardedProcedure proc(m_dialogs, origin::kLoadSamples);
    // Failures inside LoadSamples, such as a file manager that will not start, are raised inside
    // this guarded step.
    proc.step(100, [&] { LoadSamples(ListView1->model(), m_dialogs, m_programFolder); });
}

void Form1::PushButton9_Click()
{
    GuardedProcedure proc(m_dialogs, origin::kOutputFolder);
    QString folder;
    proc.step(100, [&] {
        folder = m_dialogs.browseForFolder(QStringLiteral("Save To This Folder"), QString());
    });
    // A cancelled folder dialog returns an empty string, and then neither the member, the setting
    // nor Text3 changes.
    if (proc.test(102, [&] { return folder.isEmpty(); })) {
        return;
    }
    proc.step(104, [&] { m_lastOutputFolder = folder; });
    // The member and the setting keep the folder as chosen, while Text3 gets a trailing "/":
    // "/home/u/out" is stored as is and shown as "/home/u/out/".
    proc.step(104, [&] { WriteSetting(key::kLastFolderDot, folder); });
    if (proc.test(104, [&] { return !folder.endsWith(QLatin1Char('/')); })) {
        proc.step(106, [&] { Text3->setText(folder + QLatin1Char('/')); });
    } else {
        proc.step(108, [&] { Text3->setText(folder); });
    }
}

void Form1::PushButton_MouseMove()
{
    // The pointer is set only when it differs and no busy pointer is showing, so moving over a
    // button does not reset it on every event or hide the busy pointer.
    if (!isBusyPointer() && m_pointer != pointer::kCustom) {
        setMousePointer(pointer::kCustom);
    }
}

void Form1::Form_MouseMove()
{
    if (!isBusyPointer() && m_pointer != pointer::kDefault) {
        setMousePointer(pointer::kDefault);
    }
}

void Form1::Frame2_MouseMove()
{
    // Moving from a button onto this frame counts as moving over the form, so the default pointer
    // comes back.
    Form_MouseMove();
}

void Form1::Frame4_MouseMove()
{
    Form_MouseMove();
}

void Form1::Text1_MouseMove()
{
    Form_MouseMove();
}

} // namespace stillreel
