/*
 * Builds the main window at a fixed size from a layout given in twips, scaling every position by
 * the screen's logical dpi. It creates each control, then wires clicks and text edits to the Form1
 * command handlers. An event filter turns mouse moves over chosen surfaces into hover handlers. It
 * also switches the window's pointer while busy, covering and later restoring the pointers that
 * child controls set for themselves. buildControls must run before the connect calls, because
 * those use the control pointers it fills in.
 */
#include "form1.h"

#include "core/apptitle.h"
#include "core/settings.h"
#include "imagelist/imagelistview.h"
#include "platform/dialogs.h"
#include "progressbar.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <cmath>

namespace stillreel {

namespace {
// At 96 dpi this is 8040 / 15 = 536 pixels wide.
constexpr int kClientWidthTwips = 8040;
// The described client area is 7500 high; the Music and Motion frames below it add the rest.
constexpr int kClientHeightTwips = 10515;

// The move buttons are narrow and tall: their captions wrap onto two lines instead of
// being cut at both ends.
class WrappingPushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Draws the button with an empty caption, so the style paints only the bevel and focus frame.
    // It then draws the caption itself, word-wrapped and centred, inside the contents rectangle.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Without this, the style would also paint the caption on one line, under the wrapped one.
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        // The text colour follows the enabled state, so a disabled wrapping button greys its
        // caption like an ordinary one.
        painter.setPen(palette().color(
            isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // Three pixels are kept free on each side so wrapped words do not touch the bevel.
        painter.drawText(area.adjusted(3, 0, -3, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

// A position and size in twips, relative to the parent widget.
struct TwipRect {
    int left, top, width, height;
};

// Each of the four values is rounded on its own, so widgets that touch in twips can end up a pixel
// apart or overlap.
void placeInTwips(QWidget* w, TwipRect r, double dpi)
{
    w->setGeometry(twipsToPixels(r.left, dpi), twipsToPixels(r.top, dpi),
        twipsToPixels(r.width, dpi), twipsToPixels(r.height, dpi));
}

// The layout was drawn for a small 8-point face; wider fonts would cut captions short.
// Each caption that does not fit its place is set in a smaller size until it does.
void fitCaption(QAbstractButton& button)
{
    constexpr double kSmallestPointSize = 6.0;
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    // Room the caption cannot use. For radio buttons this is the indicator, the label spacing and
    // 2 pixels. Every other button, check boxes included, reserves a flat 8 pixels.
    const int chrome = radio ? button.style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth)
            + button.style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) + 2
                             : 8;
    QFont font = button.font();
    // The font shrinks half a point per step and stops at 6 points, even if the caption is still
    // too wide. An 8-point caption that fits after two steps ends at 7 points.
    while (QFontMetrics(font).horizontalAdvance(button.text()) + chrome > button.width()
        && font.pointSizeF() > kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    // The font is set only when it changed, so buttons that fit keep inheriting the window's font.
    if (font != button.font()) {
        button.setFont(font);
    }
}
} // namespace

int twipsToPixels(int twips, double logicalDpi)
{
    // Example: 8040 twips at 96 dpi is 536 pixels; at 144 dpi it is 8040 / 15 × 1.5 = 804. lround
    // rounds halves away from zero.
    return int(std::lround(twips / 15.0 * logicalDpi / 96.0));
}

Form1::Form1(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("Form1"));
    m_programFolder = QCoreApplication::applicationDirPath();
    // The connect calls dereference the control pointers, so the controls must be built first.
    buildControls();
    connectHandlers();
    connectListHandlers();
    connectHoverHandlers();
    // A store that cannot be written is told once, then the session goes on quietly with
    // its values in memory. The title is made here: the first failure can come before
    // start-up has set the application title.
    setSettingsFailureHandler([this](const QString& message) {
        // The title is built on each failure; the store then keeps its values in memory.
        m_dialogs.message(
            message, MessageButtons::Ok, MessageIcon::Warning, makeAppTitle(kProductTitle));
    });
}

Form1::~Form1()
{
    // Clears the handler so a later settings failure cannot call into a destroyed window.
    setSettingsFailureHandler({});
}

void Form1::buildControls()
{
    // Falls back to 96 dpi if the widget reports no dpi, so sizes never collapse to zero.
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    const auto place = [dpi](QWidget* w, TwipRect r) { placeInTwips(w, r, dpi); };
    const auto button = [&](const char* name, const QString& caption, QWidget* parent, TwipRect r) {
        // Buttons taller than wide get the wrapping kind. Only Move Up and Move Down (855 × 1200)
        // qualify.
        auto* b = r.height > r.width ? new WrappingPushButton(caption, parent)
                                     : new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        place(b, r);
        return b;
    };

    // At 96 dpi the window is fixed at 536 × 701 pixels; the user cannot resize it.
    setFixedSize(twipsToPixels(kClientWidthTwips, dpi), twipsToPixels(kClientHeightTwips, dpi));
    // Arial where installed, else its metric twin or the desktop's sans-serif face.
    QFont face(QStringLiteral("Arial"), 8);
    // Where Arial is missing, the hint lets font matching fall back to a sans-serif face.
    face.setStyleHint(QFont::SansSerif);
    setFont(face);

    // Creation order is the tab order: the list comes first.
    ListView1 = new ImageListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    place(ListView1, {120, 630, 6840, 2535});
    ListView1->setToolTip(QStringLiteral(
        "Drag and drop files here. Double-click item to remove it. Move | line to right and out "
        "of window to reveal full names."));

    PushButton3 = button("PushButton3", QStringLiteral("Move Up"), this, {7065, 630, 855, 1200});
    PushButton6 = button("PushButton6", QStringLiteral("Move Down"), this, {7065, 1950, 855, 1200});
    PushButton1
        = button("PushButton1", QStringLiteral("Add Image Files"), this, {120, 3255, 3840, 405});
    PushButton5 = button("PushButton5", QStringLiteral("Add All Image Files In Folder"), this,
        {4080, 3255, 3840, 405});
    PushButton7 = button("PushButton7", QStringLiteral("Clear List"), this, {120, 3750, 3840, 405});
    PushButton8 = button(
        "PushButton8", QStringLiteral("Load Sample/Example Files"), this, {4080, 3750, 3840, 405});

    // Children of a group box are placed relative to the box, not the window.
    Frame2 = new QGroupBox(QStringLiteral("Delay between images"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    place(Frame2, {120, 4215, 7800, 1230});
    Option1 = new QRadioButton(QStringLiteral("Pause n seconds between each image file:"), Frame2);
    Option1->setObjectName(QStringLiteral("Option1"));
    place(Option1, {240, 300, 3945, 285});
    Text1 = new QLineEdit(Frame2);
    Text1->setObjectName(QStringLiteral("Text1"));
    place(Text1, {4680, 270, 2895, 330});
    Option2 = new QRadioButton(
        QStringLiteral("Show n image files per second (faster option):"), Frame2);
    Option2->setObjectName(QStringLiteral("Option2"));
    place(Option2, {240, 750, 4305, 285});
    Text2 = new QLineEdit(Frame2);
    Text2->setObjectName(QStringLiteral("Text2"));
    place(Text2, {4680, 720, 2895, 330});

    Frame4 = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    Frame4->setObjectName(QStringLiteral("Frame4"));
    place(Frame4, {120, 5520, 7800, 810});
    Text3 = new QLineEdit(Frame4);
    Text3->setObjectName(QStringLiteral("Text3"));
    place(Text3, {240, 300, 6630, 345});
    // Lies inside Frame4, so its coordinates are relative to that frame.
    PushButton9 = button("PushButton9", QStringLiteral("..."), Frame4, {6960, 300, 600, 345});

    PushButton2 = button(
        "PushButton2", QStringLiteral("Start Creating AVI File"), this, {120, 6450, 7800, 405});
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    place(ProgressBar1, {120, 6970, 7800, 405});

    // Both frames are created after the progress bar and before Help, so tabbing reaches them
    // before Help.
    buildMusicFrame(dpi);
    buildMotionFrame(dpi);

    // Help sits above the list but comes last in the tab order.
    PushButton4 = button("PushButton4", QStringLiteral("Help"), this, {120, 120, 7800, 405});

    // Runs after every button is placed, so widths are final. It includes radio buttons, check
    // boxes, the buttons inside the frames and Help.
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        // Wrapping buttons fit their captions by wrapping, not by shrinking.
        if (!dynamic_cast<WrappingPushButton*>(b)) {
            fitCaption(*b);
        }
    }
}

void Form1::buildMusicFrame(double dpi)
{
    const auto place = [dpi](QWidget* w, TwipRect r) { placeInTwips(w, r, dpi); };
    FrameMusic = new QGroupBox(QStringLiteral("Music"), this);
    FrameMusic->setObjectName(QStringLiteral("FrameMusic"));
    // Ends at 7470 + 1620 = 9090 twips. The Motion frame starts at 9165 and ends at 10395, leaving
    // 120 twips to the client height of 10515.
    place(FrameMusic, {120, 7470, 7800, 1620});

    TextMusic = new QLineEdit(FrameMusic);
    TextMusic->setObjectName(QStringLiteral("TextMusic"));
    place(TextMusic, {240, 300, 6630, 345});
    TextMusic->setToolTip(QStringLiteral(
        "Music to play under the pictures. Several files play one after the other: separate "
        "them with ;. Leave empty for a silent video."));
    PushButtonMusic = new QPushButton(QStringLiteral("..."), FrameMusic);
    PushButtonMusic->setObjectName(QStringLiteral("PushButtonMusic"));
    place(PushButtonMusic, {6960, 300, 600, 345});
    PushButtonMusic->setToolTip(
        QStringLiteral("Choose the music files. Select several to play them in order."));

    ComboFit = new QComboBox(FrameMusic);
    ComboFit->setObjectName(QStringLiteral("ComboFit"));
    ComboFit->addItem(QStringLiteral("Music fits the pictures"));
    ComboFit->addItem(QStringLiteral("Pictures fit the music"));
    place(ComboFit, {240, 750, 2895, 345});
    ComboFit->setToolTip(QStringLiteral(
        "Music fits the pictures: the pictures keep their delay; longer music fades out at the "
        "end, shorter music ends in silence or loops. Pictures fit the music: every picture "
        "gets the same share of the music, and the video ends with it."));
    CheckLoop = new QCheckBox(QStringLiteral("Loop music"), FrameMusic);
    CheckLoop->setObjectName(QStringLiteral("CheckLoop"));
    place(CheckLoop, {3300, 780, 1425, 285});
    CheckLoop->setToolTip(
        QStringLiteral("Start the music again when it ends before the last picture."));
    LabelFadeOut = new QLabel(QStringLiteral("Fade-out seconds:"), FrameMusic);
    LabelFadeOut->setObjectName(QStringLiteral("LabelFadeOut"));
    LabelFadeOut->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(LabelFadeOut, {4740, 780, 1950, 285});
    SpinFadeOut = new QSpinBox(FrameMusic);
    SpinFadeOut->setObjectName(QStringLiteral("SpinFadeOut"));
    // 0 cuts the music off; 2 seconds is the starting fade.
    SpinFadeOut->setRange(0, 30);
    SpinFadeOut->setValue(2);
    place(SpinFadeOut, {6780, 750, 780, 345});
    const QString fadeHelp = QStringLiteral(
        "Music longer than the pictures fades out over its last seconds. 0 cuts it off.");
    LabelFadeOut->setToolTip(fadeHelp);
    SpinFadeOut->setToolTip(fadeHelp);
    LabelFadeOut->setBuddy(SpinFadeOut);

    LabelLength = new QLabel(FrameMusic);
    LabelLength->setObjectName(QStringLiteral("LabelLength"));
    place(LabelLength, {240, 1200, 2400, 285});
    LabelLength->setToolTip(QStringLiteral("How long the video will play."));
    LabelMusicProblem = new QLabel(FrameMusic);
    LabelMusicProblem->setObjectName(QStringLiteral("LabelMusicProblem"));
    place(LabelMusicProblem, {2700, 1200, 4860, 285});
    // Only this label's text turns dark red; the rest of the frame keeps the window palette.
    QPalette warning = LabelMusicProblem->palette();
    warning.setColor(QPalette::WindowText, Qt::darkRed);
    LabelMusicProblem->setPalette(warning);
}

void Form1::buildMotionFrame(double dpi)
{
    const auto place = [dpi](QWidget* w, TwipRect r) { placeInTwips(w, r, dpi); };
    FrameMotion = new QGroupBox(QStringLiteral("Motion"), this);
    FrameMotion->setObjectName(QStringLiteral("FrameMotion"));
    place(FrameMotion, {120, 9165, 7800, 1230});

    LabelCrossfade = new QLabel(QStringLiteral("Crossfade seconds:"), FrameMotion);
    LabelCrossfade->setObjectName(QStringLiteral("LabelCrossfade"));
    place(LabelCrossfade, {240, 330, 1800, 285});
    SpinCrossfade = new QDoubleSpinBox(FrameMotion);
    SpinCrossfade->setObjectName(QStringLiteral("SpinCrossfade"));
    SpinCrossfade->setDecimals(2);
    // Up to kMaxCrossfadeSeconds in half-second steps, but any value to hundredths can be typed.
    SpinCrossfade->setRange(0, kMaxCrossfadeSeconds);
    SpinCrossfade->setSingleStep(0.5);
    SpinCrossfade->setValue(0);
    place(SpinCrossfade, {2100, 300, 1035, 345});
    const QString crossfadeHelp = QStringLiteral(
        "Each picture fades into the next over this many seconds, half taken from the end of "
        "one picture and half from the start of the next, so the video keeps its length. 0 "
        "cuts from picture to picture.");
    LabelCrossfade->setToolTip(crossfadeHelp);
    SpinCrossfade->setToolTip(crossfadeHelp);
    LabelCrossfade->setBuddy(SpinCrossfade);
    CheckPanZoom = new QCheckBox(QStringLiteral("Pan and zoom"), FrameMotion);
    CheckPanZoom->setObjectName(QStringLiteral("CheckPanZoom"));
    place(CheckPanZoom, {3300, 330, 2400, 285});
    CheckPanZoom->setToolTip(
        QStringLiteral("Each picture slowly zooms in or out and drifts a little while it shows."));

    LabelFill = new QLabel(QStringLiteral("Fill around pictures:"), FrameMotion);
    LabelFill->setObjectName(QStringLiteral("LabelFill"));
    place(LabelFill, {240, 780, 1800, 285});
    ComboFill = new QComboBox(FrameMotion);
    ComboFill->setObjectName(QStringLiteral("ComboFill"));
    ComboFill->addItem(QStringLiteral("Black bars"));
    ComboFill->addItem(QStringLiteral("Crop to fill"));
    ComboFill->addItem(QStringLiteral("Blurred picture"));
    place(ComboFill, {2100, 750, 2400, 345});
    const QString fillHelp = QStringLiteral(
        "What surrounds a picture whose shape differs from the video's. Black bars: the whole "
        "picture on black. Crop to fill: enlarged to fill the frame, the edges cut off. Blurred "
        "picture: the whole picture over a blurred, darkened copy of itself.");
    LabelFill->setToolTip(fillHelp);
    ComboFill->setToolTip(fillHelp);
    LabelFill->setBuddy(ComboFill);
    LabelRate = new QLabel(QStringLiteral("Frames per second:"), FrameMotion);
    LabelRate->setObjectName(QStringLiteral("LabelRate"));
    LabelRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(LabelRate, {4740, 780, 1950, 285});
    ComboRate = new QComboBox(FrameMotion);
    ComboRate->setObjectName(QStringLiteral("ComboRate"));
    for (const uint32_t rate : kMotionRates) {
        ComboRate->addItem(QString::number(rate));
    }
    // Selects the default rate's entry. A non-editable combo keeps its first entry if no entry
    // matches.
    ComboRate->setCurrentText(QString::number(kDefaultMotionRate));
    place(ComboRate, {6780, 750, 780, 345});
    const QString rateHelp = QStringLiteral(
        "How many frames a second a video with crossfades, pan and zoom or another fill shows. "
        "More is smoother, and takes longer to make.");
    LabelRate->setToolTip(rateHelp);
    ComboRate->setToolTip(rateHelp);
    LabelRate->setBuddy(ComboRate);
}

void Form1::connectHandlers()
{
    // The lambdas drop the signal arguments (the checked flag, the new text), since the handlers
    // take none.
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(PushButton8, &QPushButton::clicked, this, [this] { PushButton8_Click(); });
    connect(PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(Text2, &QLineEdit::textChanged, this, [this] { Text2_Change(); });
    connect(Text3, &QLineEdit::textChanged, this, [this] { Text3_Change(); });
    // clicked is emitted only for a user click or click(), not for setChecked. Restoring a choice
    // in code does not run these handlers.
    connect(Option1, &QRadioButton::clicked, this, [this] { Option1_Click(); });
    connect(Option2, &QRadioButton::clicked, this, [this] { Option2_Click(); });
    connectMusicHandlers();
    connectMotionHandlers();
}

void Form1::connectHoverHandlers()
{
    // The hover surfaces: the window, its frames, Text1 and every push button. The other text
    // boxes, the list and the Music and Motion controls other than PushButtonMusic are left out.
    const QList<QWidget*> surfaces {this, Frame2, Frame4, Text1, PushButton1, PushButton2,
        PushButton3, PushButton4, PushButton5, PushButton6, PushButton7, PushButton8, PushButton9,
        FrameMusic, PushButtonMusic, FrameMotion};
    for (QWidget* surface : surfaces) {
        // Without mouse tracking, moves arrive only while a button is held, and hover would not
        // work.
        surface->setMouseTracking(true);
        surface->installEventFilter(this);
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        // A move the control under the pointer did not take travels on to its parents;
        // it counts only for the surface the pointer is really over.
        auto* surface = static_cast<QWidget*>(watched);
        const auto* move = static_cast<QMouseEvent*>(event);
        // A move the child ignores reaches the parent with its position mapped to the parent. A
        // move over any child is therefore skipped here, so a move over Option1 does not count as
        // a move over Frame2.
        if (!surface->childAt(move->position().toPoint())) {
            hoverOver(watched);
        }
    }
    // The event is never consumed here; it still reaches the watched widget.
    return QWidget::eventFilter(watched, event);
}

void Form1::hoverOver(QObject* surface)
{
    // The Music and Motion frames share Frame4's handler. Any other surface reaching the final
    // branch is one of the push buttons, PushButtonMusic included.
    if (surface == this) {
        Form_MouseMove();
    } else if (surface == Frame2) {
        Frame2_MouseMove();
    } else if (surface == Frame4 || surface == FrameMusic || surface == FrameMotion) {
        Frame4_MouseMove();
    } else if (surface == Text1) {
        Text1_MouseMove();
    } else {
        PushButton_MouseMove();
    }
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Accepting first lets the window close even while Form_Unload leaves a command or scan to
    // unwind.
    event->accept();
    Form_Unload();
}

void Form1::setMousePointer(int value)
{
    // Only a change into or out of the hourglass covers or restores. Setting the hourglass twice
    // does not record the wait pointers as the children's own, which would lose the real ones.
    const bool wasBusy = m_pointer == pointer::kHourglass;
    m_pointer = value;
    if (value == pointer::kHourglass && !wasBusy) {
        coverOwnCursors();
    } else if (value != pointer::kHourglass && wasBusy) {
        restoreOwnCursors();
    }
    switch (value) {
    case pointer::kHourglass: setCursor(Qt::WaitCursor); break;
    case pointer::kCustom:
        if (m_mouseIcon) {
            setCursor(*m_mouseIcon);
        } else {
            // Value 99 without a loaded icon falls back to the arrow.
            setCursor(Qt::ArrowCursor);
        }
        break;
    // 0 and any other unknown value clear the window's pointer, so it inherits its parent's.
    default: unsetCursor(); break;
    }
}

void Form1::coverOwnCursors()
{
    // Text boxes and the list keep a pointer of their own instead of the window's; while busy
    // they too show the wait pointer, and get theirs back afterwards.
    m_ownCursors.clear();
    // findChildren searches the whole tree. WA_SetCursor marks a child whose pointer was set
    // explicitly, which is the case where the window's pointer would not show over it.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->testAttribute(Qt::WA_SetCursor)) {
            // QPointer turns null if the child is deleted while busy, so restoring skips it.
            m_ownCursors.emplace_back(child, child->cursor());
            child->setCursor(Qt::WaitCursor);
        }
    }
}

void Form1::restoreOwnCursors()
{
    for (const auto& [child, cursor] : m_ownCursors) {
        if (child) {
            child->setCursor(cursor);
        }
    }
    // The list is cleared so the next busy period starts from fresh pointers.
    m_ownCursors.clear();
}

} // namespace stillreel
