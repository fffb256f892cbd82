// Form1's commands that fill, order and empty the image list, and the list's own events.

#include "form1.h"

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "core/settings.h"
#include "imagelist/folderlister.h"
#include "imagelist/imagelistview.h"
#include "imagelist/paths.h"
#include "platform/dialogs.h"
#include "platform/nativepath.h"
#include "progressbar.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

#include <algorithm>

namespace stillreel {

namespace {

const QString kAddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
const QString kPictureFilter = QStringLiteral(
    "All Pictures (*.jpg;*.jpeg;*.bmp;*.gif;*.png)|*.jpg;*.jpeg;*.bmp;*.gif;*.png");
const QString kTooManyFiles = QStringLiteral("You've selected too many files to add.") + u'\r'
    + u'\r' + QStringLiteral("Please try adding via the \"Add All\" button.");
const QString kExtensionPrompt = QStringLiteral("Enter file extension to load:") + u'\r' + u'\r'
    + QStringLiteral("(* for all files, txt for all txt files, doc for all doc files, etc.)");
const QString kSelectFolderTitle = QStringLiteral("Please select folder:");
const QString kScanProgress
    = QStringLiteral("Searching: %1 folders, %2 pictures found so far - Esc stops");
// Drops have no command of their own; their failures name the list's drop event.
const QString kDropOrigin = QStringLiteral("in Stillquay2021/08/31.Form1.ListView1_OLEDragDrop ");
constexpr int kDeleteKey = 46;

// The local paths a drag carries, in the source's order.
QStringList droppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            // From the URL's bytes: a file name that is not UTF-8 arrives percent-encoded, and
            // Qt's decoding would turn it into another name.
            paths << (url.host().isEmpty() ? pathFromNative(
                          QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()))
                                           : url.toLocalFile());
        }
    }
    return paths;
}

// Carries the list control's events to Form1's handlers, leaving the control's own
// selection and scrolling to it except while an entry is dragged.
class ListEvents : public QObject {
public:
    explicit ListEvents(Form1& form)
        : QObject(&form)
        , m_form(form)
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* e = static_cast<QMouseEvent*>(event);
            m_form.ListView1_MouseDown(e->button(), e->modifiers(), e->position().toPoint());
            if (event->type() == QEvent::MouseButtonDblClick) {
                m_form.ListView1_DblClick();
                return true;
            }
            return false;
        }
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            m_form.ListView1_MouseMove(e->buttons(), e->modifiers(), e->position().toPoint());
            // While dragging, the control's own drag-selection would fight the swaps.
            return m_form.isDraggingEntry();
        }
        case QEvent::MouseButtonRelease: {
            const auto* e = static_cast<QMouseEvent*>(event);
            m_form.ListView1_MouseUp(e->button(), e->modifiers(), e->position().toPoint());
            return false;
        }
        case QEvent::KeyPress: {
            const auto* e = static_cast<QKeyEvent*>(event);
            if (e->key() == Qt::Key_Delete) {
                m_form.ListView1_KeyDown(kDeleteKey, e->modifiers());
                return true;
            }
            return false;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (m_form.ListView1_OLEDragOver(e->mimeData())) {
                e->acceptProposedAction();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!m_form.ListView1_OLEDragOver(e->mimeData())) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            m_form.ListView1_OLEDragDrop(e->mimeData());
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    Form1& m_form;
};

} // namespace

void Form1::connectListHandlers()
{
    auto* events = new ListEvents(*this);
    ListView1->installEventFilter(events);
    ListView1->viewport()->installEventFilter(events);
    // Pointer moves without a button reset the window's pointer like everywhere else.
    ListView1->viewport()->setMouseTracking(true);
    // pressed() comes after the control has selected the entry under the pointer.
    connect(ListView1, &QAbstractItemView::pressed, this,
        [this](const QModelIndex& index) { ListView1_ItemClick(index.row() + 1); });
}

// While it lives, the progress bar tells how far the scan has come and Esc stops it; at the
// end of the last scan the bar gets its text back.
class Form1::ScanRun : public QObject {
public:
    explicit ScanRun(Form1& form)
        : m_form(form)
    {
        if (m_form.m_scans++ == 0) {
            m_form.m_stopScans = false;
            m_form.m_scanProgress = {};
            m_form.m_barTextBeforeScans = m_form.ProgressBar1->Text();
        }
        // On the application: Esc stops the scan whichever of the window's controls has
        // the keyboard.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ScanRun() override
    {
        if (--m_form.m_scans == 0) {
            m_form.m_stopScans = false;
            m_form.ProgressBar1->setText(m_form.m_barTextBeforeScans);
        }
    }
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress
            || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
            return false;
        }
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != &m_form) {
            return false;
        }
        m_form.m_stopScans = true;
        return true;
    }

private:
    Form1& m_form;
};

YieldToEvents Form1::scanYield()
{
    // Once the window is closed no further event may run, and the scan stops so that the
    // program can end instead of searching on behind a window that is gone.
    return [this] {
        if (!m_closed) {
            ProgressBar1->setText(
                kScanProgress.arg(m_scanProgress.folders).arg(m_scanProgress.pictures));
            QCoreApplication::processEvents();
        }
        return !m_closed && !m_stopScans;
    };
}

// Add Image Files.
void Form1::PushButton1_Click()
{
    GuardedProcedure gp(m_dialogs, origin::kAddImageFiles);
    gp.at(100);
    FileDialogAnswer answer;
    gp.step(108, [&] { answer = m_dialogs.openFiles(kAddFilesTitle, kPictureFilter); });
    if (answer.bufferTooSmall) {
        m_dialogs.message(kTooManyFiles, MessageButtons::Ok, MessageIcon::None, appTitle());
        return;
    }
    if (gp.test(110, [&] { return answer.fileName.isEmpty(); })) {
        return;
    }
    QStringList parts;
    gp.step(112, [&] { parts = answer.fileName.split(QChar(u'\0'), Qt::SkipEmptyParts); });
    if (gp.test(114, [&] { return parts.size() == 1; })) {
        QString path;
        gp.step(116, [&] { path = parts.at(0); });
        gp.step(118, [&] { ListView1->Add(path); });
        return;
    }
    if (gp.test(120, [&] { return parts.size() > 1; })) {
        QStringList entries;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            gp.step(
                128, [&] { entries << CollapseBackslashes(JoinPath(parts.at(0), parts.at(i))); });
        }
        // One batch: a selection of thousands of names repaints the list once.
        gp.step(132, [&] { ListView1->model().AddMany(entries); });
    }
}

// Move Up.
void Form1::PushButton3_Click()
{
    GuardedProcedure gp(m_dialogs, origin::kMoveUp);
    if (gp.test(100, [&] { return isBusyPointer(); })) {
        return;
    }
    if (gp.test(102, [&] { return ListView1->Count() == 0; })) {
        return;
    }
    int k = 0;
    gp.step(104, [&] { k = ListView1->SelectedIndex(); });
    if (gp.test(106, [&] { return k >= 2; })) {
        gp.step(
            108, [&] { ListView1->Add(ListView1->ItemText(ListView1->SelectedIndex()), k - 1); });
        gp.step(110, [&] { ListView1->Remove(k + 1); });
        gp.step(112, [&] { ListView1->Select(k - 1); });
        gp.step(114, [&] { ListView1->EnsureVisible(k - 1); });
        gp.step(116, [&] { ListView1->SetFocus(); });
        return;
    }
    gp.step(118, [&] { ListView1->SetFocus(); });
}

// Add All Image Files In Folder.
void Form1::PushButton5_Click()
{
    // Pressed again while a scan runs, the button stops it, as Esc does.
    if (m_scans > 0) {
        m_stopScans = true;
        return;
    }
    GuardedProcedure gp(m_dialogs, origin::kAddFolder);
    std::optional<QString> extension;
    gp.step(100, [&] {
        extension = m_dialogs.inputBox(
            kExtensionPrompt, appTitle(), ReadSetting(key::kExtension, QStringLiteral("jpg")));
    });
    if (gp.test(102, [&] { return !extension || extension->isEmpty(); })) {
        return;
    }
    gp.step(104, [&] { WriteSetting(key::kExtension, *extension); });
    QString folder;
    gp.step(106, [&] {
        folder = m_dialogs.browseForFolder(kSelectFolderTitle, ReadSetting(key::kLastFolder));
    });
    if (gp.test(108, [&] { return folder.isEmpty(); })) {
        return;
    }
    gp.step(333, [&] { WriteSetting(key::kLastFolder, folder); });
    gp.step(110, [&] { setMousePointer(pointer::kHourglass); });
    const ScanRun run(*this);
    QStringList folders;
    gp.step(112, [&] { folders = QStringList {folderListEntry(folder)}; });
    gp.step(114,
        [&] { GetSubDirectories2016(folders, true, m_dialogs, scanYield(), &m_scanProgress); });
    if (m_closed) {
        return; // the program is ending: no files to list for a window that is gone
    }
    // Stopped while looking for folders, the scan still lists the pictures of the folders it
    // found; stopping again ends that too, keeping the pictures found until then.
    m_stopScans = false;
    gp.at(116);
    const QStringList entries = FilesInFolders(folders,
        QStringLiteral("*.") + extension.value_or(QString()), gp, scanYield(), &m_scanProgress);
    if (m_closed) {
        return;
    }
    // One batch: ten thousand files cost one update of the list, not one each.
    gp.step(130, [&] { ListView1->model().AddMany(entries); });
    gp.step(132, [&] { setMousePointer(pointer::kDefault); });
}

// Move Down.
void Form1::PushButton6_Click()
{
    GuardedProcedure gp(m_dialogs, origin::kMoveDown);
    if (gp.test(100, [&] { return isBusyPointer(); })) {
        return;
    }
    if (gp.test(102, [&] { return ListView1->Count() == 0; })) {
        return;
    }
    int k = 0;
    gp.step(104, [&] { k = ListView1->SelectedIndex(); });
    if (gp.test(106, [&] { return k < ListView1->Count(); })) {
        gp.step(
            108, [&] { ListView1->Add(ListView1->ItemText(ListView1->SelectedIndex()), k + 2); });
        gp.step(110, [&] { ListView1->Remove(k); });
        gp.step(112, [&] { ListView1->Select(k + 1); });
        gp.step(114, [&] { ListView1->EnsureVisible(k + 1); });
        gp.step(116, [&] { ListView1->SetFocus(); });
        return;
    }
    gp.step(118, [&] { ListView1->SetFocus(); });
}

// Clear List.
void Form1::PushButton7_Click()
{
    GuardedProcedure gp(m_dialogs, origin::kClearList);
    if (gp.test(100, [&] { return !isBusyPointer(); })) {
        gp.step(100, [&] { ListView1->Clear(); });
    }
}

void Form1::ListView1_DblClick()
{
    if (isBusyPointer() || ListView1->Count() == 0 || !ListView1->hasSelection()) {
        return;
    }
    ListView1->Remove(ListView1->SelectedIndex());
}

void Form1::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers)
{
    if (keyCode == kDeleteKey) {
        ListView1_DblClick();
    }
}

void Form1::ListView1_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    m_dragging = true;
    // The entry to carry is the one this press lands on (the list's pressed signal names it
    // next); a press on empty space carries nothing, not the entry of an earlier drag.
    m_draggedItem = QPersistentModelIndex();
}

void Form1::ListView1_ItemClick(int position)
{
    setListPointer(QCursor(QPixmap(dragPointerFilePath(m_programFolder))));
    // Unlike a drag-mode switch, dropping files on the list stays possible after a click.
    const int selected = ListView1->hasSelection() ? ListView1->SelectedIndex() : position;
    m_draggedItem = QPersistentModelIndex(ListView1->model().index(selected - 1));
}

void Form1::ListView1_MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, QPoint pos)
{
    if (!isBusyPointer()) {
        setMousePointer(pointer::kDefault);
    }
    if (!m_dragging) {
        return;
    }
    int hovered = ListView1->HitTest(pos);
    if (hovered == 0 || !m_draggedItem.isValid()) {
        return;
    }
    const int dragged = m_draggedItem.row() + 1;
    // Near the list's own top or bottom edge (wherever the window stands on the screen) the
    // list scrolls under the pointer, so one move can reach two rows on. There the text steps
    // to the neighbour only, and no entry is swapped past.
    const int band = ListView1->visualRect(ListView1->model().index(hovered - 1)).height();
    const bool atTop = pos.y() < band;
    const bool atBottom = pos.y() > ListView1->viewport()->height() - band;
    if (atTop || atBottom) {
        hovered = std::clamp(hovered, dragged - 1, dragged + 1);
    }
    const QString kept = ListView1->ItemText(dragged);
    if (kept == ListView1->ItemText(hovered)) {
        return;
    }
    ListView1->setItemText(dragged, ListView1->ItemText(hovered));
    ListView1->setItemText(hovered, kept);
    ListView1->Select(hovered);
    m_draggedItem = QPersistentModelIndex(ListView1->model().index(hovered - 1));

    // Exactly one row, never "make the next entry visible": when the entry under the pointer
    // is the half-hidden last row, that would scroll two rows.
    if (atTop && hovered >= 2) {
        ListView1->ScrollRows(-1);
    } else if (atBottom && ListView1->Count() >= hovered + 1) {
        ListView1->ScrollRows(1);
    }
}

void Form1::ListView1_MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    m_dragging = false;
    setListPointer(QCursor(Qt::ArrowCursor));
}

void Form1::setListPointer(const QCursor& cursor)
{
    // While busy the list shows the wait pointer like every other control.
    if (isBusyPointer()) {
        return;
    }
    const bool loaded = cursor.shape() != Qt::BitmapCursor || !cursor.pixmap().isNull();
    ListView1->viewport()->setCursor(loaded ? cursor : QCursor(Qt::ArrowCursor));
}

bool Form1::ListView1_OLEDragOver(const QMimeData* dragged) const
{
    return !droppedPaths(dragged).isEmpty();
}

void Form1::ListView1_OLEDragDrop(const QMimeData* dropped)
{
    addDroppedPaths(droppedPaths(dropped));
}

void Form1::addDroppedPaths(const QStringList& paths)
{
    GuardedProcedure gp(m_dialogs, kDropOrigin);
    for (const QString& path : paths) {
        if (m_closed) {
            return;
        }
        if (!gp.test(100, [&] { return IsFolder(path); })) {
            gp.step(102, [&] { ListView1->Add(path); });
            continue;
        }
        const ScanRun run(*this);
        QStringList folders;
        gp.step(104, [&] { folders = QStringList {folderListEntry(path)}; });
        gp.step(106,
            [&] { GetSubDirectories2016(folders, true, m_dialogs, scanYield(), &m_scanProgress); });
        if (m_closed) {
            return;
        }
        m_stopScans = false;
        gp.at(108);
        const QStringList entries
            = FilesInFolders(folders, QStringLiteral("*.*"), gp, scanYield(), &m_scanProgress);
        if (m_closed) {
            return;
        }
        gp.step(130, [&] { ListView1->model().AddMany(entries); });
    }
}

} // namespace stillreel
