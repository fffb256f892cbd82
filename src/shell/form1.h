#pragma once

// Form1: the one main window. Its handlers are the program's commands; each
// group of handlers lives in its own source file (form1_*.cpp).

#include "create/createvideo.h"
#include "imagelist/folderlister.h"

#include <QCursor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace stillreel {

class Dialogs;
class ImageListView;
class ProgressBar;

// The window's pointer states.
namespace pointer {
constexpr int kDefault = 0;
constexpr int kHourglass = 11;
constexpr int kCustom = 99;
} // namespace pointer

// Layout units: 15 twips per pixel at 96 dpi, scaled with the screen's logical dpi.
int twipsToPixels(int twips, double logicalDpi = 96.0);

class Form1 : public QWidget {
    Q_OBJECT
public:
    explicit Form1(Dialogs& dialogs, QWidget* parent = nullptr);
    ~Form1() override;

    Dialogs& dialogs() const { return m_dialogs; }

    // Pointer state 0, 11 or 99. 99 shows the custom cursor once one is loaded, the arrow until
    // then.
    int MousePointer() const { return m_pointer; }
    void setMousePointer(int value);
    void setMouseIcon(const QCursor& cursor) { m_mouseIcon = cursor; }
    bool hasMouseIcon() const { return m_mouseIcon.has_value(); }
    bool isBusyPointer() const { return m_pointer == pointer::kHourglass; }

    // How the create command starts its converter and where it keeps its work files.
    CreateOptions& createOptions() { return m_createOptions; }
    // What the last create command came to.
    const CreateResult& lastCreateResult() const { return m_lastCreate; }

    // Start-up (form1_startup.cpp).
    void Form_Load();
    // Closing the window ends the program; a running create command or folder scan is
    // abandoned and ends the program once it has unwound.
    void Form_Unload();
    // The window was closed while the create command ran.
    bool createAbandoned() const { return m_abandoned; }
    // The optional style sheet "x/o.cjs" from the program folder.
    void ApplySkin();

    // The folder that holds the program and its runtime files (Samples, x/o.cjs,
    // HAND-M.CUR); the executable's folder unless set otherwise.
    QString programFolder() const { return m_programFolder; }
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

    // What the create command is handed: the fields, the list and the music choice.
    CreateInputs createInputs() const;

    // Commands.
    void PushButton1_Click(); // Add Image Files
    void PushButton2_Click(); // Start Creating AVI File
    void PushButton3_Click(); // Move Up
    void PushButton4_Click(); // Help
    void PushButton5_Click(); // Add All Image Files In Folder
    void PushButton6_Click(); // Move Down
    void PushButton7_Click(); // Clear List
    void PushButton8_Click(); // Load Sample/Example Files
    void PushButton9_Click(); // choose output folder
    void PushButtonMusic_Click(); // choose the music files

    // The Music frame (form1_music.cpp).
    MusicChoice musicChoice() const;
    // Reads the files named in TextMusic unless they were read as named already, then shows
    // the show's length; a file that cannot be read is named with its reason instead.
    void updateShowLength();
    void restoreMusicFields();

    // The Motion frame (form1_motion.cpp): on once a crossfade, pan and zoom or a fill other
    // than black is chosen; the frame rate counts only then.
    MotionChoice motionChoice() const;
    void restoreMotionFields();

    // Image list events (form1_list.cpp). Positions are 1-based; 0 is "no entry".
    void ListView1_DblClick();
    void ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void ListView1_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void ListView1_ItemClick(int position);
    void ListView1_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, QPoint pos);
    void ListView1_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    // True when the dragged data carries local files the list can take.
    bool ListView1_OLEDragOver(const QMimeData* dragged) const;
    void ListView1_OLEDragDrop(const QMimeData* dropped);
    // The dropped paths in the source's order: folders with their whole tree, files as given.
    void addDroppedPaths(const QStringList& paths);
    bool isDraggingEntry() const { return m_dragging; }

    // Field change handlers.
    void Text1_Change();
    void Text2_Change();
    void Text3_Change();
    void Option1_Click();
    void Option2_Click();

    // Hover feedback: the hand over any of the nine push buttons, the arrow over the
    // window's own surface, Frame2, Frame4 and Text1; nothing while busy.
    void PushButton_MouseMove();
    void Form_MouseMove();
    void Frame2_MouseMove();
    void Frame4_MouseMove();
    void Text1_MouseMove();

    // Controls, by their names.
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QPushButton* PushButton8 = nullptr;
    QPushButton* PushButton9 = nullptr;
    ImageListView* ListView1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QRadioButton* Option1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QLineEdit* Text3 = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    QGroupBox* FrameMusic = nullptr;
    QLineEdit* TextMusic = nullptr;
    QPushButton* PushButtonMusic = nullptr;
    QComboBox* ComboFit = nullptr;
    QCheckBox* CheckLoop = nullptr;
    QLabel* LabelFadeOut = nullptr;
    QSpinBox* SpinFadeOut = nullptr;
    QLabel* LabelLength = nullptr;
    QLabel* LabelMusicProblem = nullptr;
    QGroupBox* FrameMotion = nullptr;
    QLabel* LabelCrossfade = nullptr;
    QDoubleSpinBox* SpinCrossfade = nullptr;
    QCheckBox* CheckPanZoom = nullptr;
    QLabel* LabelFill = nullptr;
    QComboBox* ComboFill = nullptr;
    QLabel* LabelRate = nullptr;
    QComboBox* ComboRate = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    void connectListHandlers();
    void connectHoverHandlers();
    void buildMusicFrame(double dpi);
    void connectMusicHandlers();
    void musicFitChanged();
    void buildMotionFrame(double dpi);
    void connectMotionHandlers();
    void motionChanged();
    void hoverOver(QObject* surface);
    void coverOwnCursors();
    // The list's own pointer (the drag pointer or the arrow); the arrow for an icon that did
    // not load.
    void setListPointer(const QCursor& cursor);
    void restoreOwnCursors();
    // The folder scans' pause for events; it shows how far the scan has come, and stops it
    // once the window is closed or the user asked it to stop.
    YieldToEvents scanYield();
    // One folder scan of the window, from its start to its last entry in the list.
    class ScanRun;

    Dialogs& m_dialogs;
    int m_pointer = pointer::kDefault;
    std::optional<QCursor> m_mouseIcon;
    // The controls with a pointer of their own, and that pointer, while the hourglass shows.
    std::vector<std::pair<QPointer<QWidget>, QCursor>> m_ownCursors;
    bool m_busy = false; // the create command is running
    bool m_abandoned = false; // closed while busy: the program is ending
    bool m_closed = false; // the window was closed: the program is ending
    int m_scans = 0; // folder scans running: a drop can start one while another runs
    bool m_stopScans = false; // Esc or the add-folder button pressed while scanning
    ScanProgress m_scanProgress;
    QString m_barTextBeforeScans;
    QString m_lastOutputFolder; // last folder chosen with PushButton9
    CreateOptions m_createOptions;
    CreateResult m_lastCreate;
    // Drag to reorder: armed from button down to button up; the dragged entry follows its text.
    bool m_dragging = false;
    QPersistentModelIndex m_draggedItem;
    QString m_programFolder;
    // The last reading of the music files: the TextMusic text it was made for, and what it
    // found. Nothing is read while the text is typed.
    struct MusicProbe {
        QString text;
        bool done = false;
        bool ok = true;
        int64_t samples = 0;
        QString failedPath;
        QString reason;
    };
    MusicProbe m_musicProbe;
};

// The longest crossfade the Motion frame offers, in seconds.
constexpr double kMaxCrossfadeSeconds = 60;

// The music files named in a text: split on ";", each trimmed, empty parts dropped.
std::vector<QString> splitMusicPaths(const QString& text);

// What the file dialog answered (one path, or the folder and each name joined by NUL) as
// the text of TextMusic: the full paths joined with ";".
QString musicFilesText(const QString& dialogAnswer);

} // namespace stillreel
