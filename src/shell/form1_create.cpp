// Form1's create-video command.

#include "form1.h"

#include "engine/createhost.h"
#include "imagelist/imagelistview.h"
#include "progressbar.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>

namespace stillreel {

namespace {

// The window's side of the video pipeline: ProgressBar1, the event queue, the pointer.
class WindowCreateHost : public CreateHost {
public:
    explicit WindowCreateHost(Form1& form)
        : m_form(form)
    { }

    Dialogs& dialogs() override { return m_form.dialogs(); }
    double progressValue() const override { return m_form.ProgressBar1->Value(); }
    void setProgressValue(double value) override { m_form.ProgressBar1->setValue(value); }
    void setProgressMaximum(int maximum) override { m_form.ProgressBar1->setMax(maximum); }
    QString progressText() const override { return m_form.ProgressBar1->Text(); }
    void setProgressText(const QString& text) override { m_form.ProgressBar1->setText(text); }
    // Once the window is closed no further event of any window may run.
    void yield() override
    {
        if (!abandoned()) {
            QCoreApplication::processEvents();
        }
    }
    bool abandoned() const override { return m_form.createAbandoned(); }
    void setBusyPointer(bool busy) override
    {
        m_form.setMousePointer(busy ? pointer::kHourglass : pointer::kDefault);
    }

private:
    Form1& m_form;
};

} // namespace

void Form1::PushButton2_Click()
{
    // The writer left the bar counting frames; this run's steps (0 to 20, then 50) are
    // measured against the bar's laid-out range again, or they would all show it full.
    if (!m_busy) {
        ProgressBar1->setMax(kProgressRange);
    }
    WindowCreateHost host(*this);
    m_lastCreate = CreateVideo(host, createInputs(), m_busy, m_createOptions);
}

CreateInputs Form1::createInputs() const
{
    CreateInputs inputs;
    inputs.option1 = Option1->isChecked();
    inputs.text1 = Text1->text();
    inputs.text2 = Text2->text();
    inputs.text3 = Text3->text();
    inputs.count = [this] { return qint64(ListView1->Count()); };
    inputs.itemText = [this](qint64 i) { return ListView1->ItemText(int(i)); };
    inputs.music = musicChoice();
    inputs.motion = motionChoice();
    return inputs;
}

} // namespace stillreel
