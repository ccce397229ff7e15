#pragma once
// The Qt side of the form runtime: the window class built from a form definition and the record
// by which the program's operations name a form or a control (FE::Window). Only services/ and the
// window tests include this header.

#include "services/fe.h"
#include "services/form_def.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace FE {

class FormWindow;

// A form or one of its controls, as the program's operations see it: the widget, the form it
// belongs to and, for a control, its definition. Owned by its form.
class Window {
public:
    Window(QWidget& widget, FormWindow& form, const ControlDef* control);

    // Unique in the process: no later window gets it again.
    WindowId id() const { return id_; }
    QWidget& widget() const { return *widget_; }
    FormWindow& form() const { return *form_; }
    const ControlDef* control() const { return control_; }  // nullptr: the form itself
    std::string_view name() const;
    // The procedure the definition names for `event`, or an empty view.
    std::string_view procedureFor(Event event) const;

private:
    WindowId id_;
    QWidget* widget_;
    FormWindow* form_;
    const ControlDef* control_;
};

// Receives every event of a form and its controls that the definition names a procedure for.
using EventSink = std::function<void(Window& form, Window* control, Event event)>;

// One window built from a form definition: its frame, font, colours and icon, its controls in
// definition order, their events handed to the sink, and the form keyboard handling
// (form_keyboard.h). It stays open when the window system asks it to close and emits
// closeRequested instead; it does not decide when the program ends.
//
// It is built in two steps, so that the window system can put a window's frame on screen while
// its inside is still being built: the constructor makes what the window system sees (frame,
// title, the drawn icon, size and place, colours), buildContents the theme's icon, the font and
// the controls, before the first paint.
class FormWindow : public QWidget {
    Q_OBJECT
public:
    FormWindow(const FormDef& definition, EventSink sink);
    ~FormWindow() override;

    // The form's icon from the theme, its font and its controls; once, later calls change
    // nothing. Until then the form has no controls.
    void buildContents();

    const FormDef& definition() const { return definition_; }
    Window& self() { return self_; }
    // The controls in definition order.
    const std::vector<std::unique_ptr<Window>>& controls() const { return controls_; }
    // The control named `name`, compared without regard to case, or nullptr.
    Window* control(std::string_view name) const;
    // The control whose widget is `widget`, or nullptr.
    Window* controlOf(const QWidget* widget) const;
    // This form's own record or one of its controls' with the id `id`, or nullptr.
    Window* windowWithId(WindowId id);
    // Where the client area begins inside the widget: (0, 0) when the window system draws the
    // frame, inside the frame the form draws itself otherwise.
    QPoint clientOrigin() const;

signals:
    void closeRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void placeAsDesigned();
    void buildControl(const ControlDef& control);
    void hookControl(Window& control);
    // Maps a widget's own mouse, focus and resize events to definition events.
    void deliverWidgetEvent(Window* control, QWidget& widget, QEvent* event);
    void send(Window* control, Event event);

    const FormDef& definition_;
    EventSink sink_;
    Window self_;
    std::vector<std::unique_ptr<Window>> controls_;
    QWidget* pressedOn_ = nullptr;  // where the left button went down, for Click
    bool contentsBuilt_ = false;
};

// The widget behind `window`, or nullptr.
QWidget* widgetOf(const Window* window);

// The font family to use for a family a definition names: the family itself when installed,
// IPA P Gothic for "ＭＳ Ｐゴシック", the system's monospace for "FixedSys".
QString fontFamilyFor(std::string_view family);

// The widget a message box of `context` stands over: the context's form while it exists, else
// the main form; nullptr when no runtime is running.
QWidget* dialogParentFor(const Context& context);

// Builds the message box MESSAGEBOX shows over `parent` ahead of its first use.
void prepareMessageBox(QWidget* parent);

// Settles the icon theme the message box's icons come from: the desktop's, or Adwaita where the
// desktop names none and Adwaita is installed.
void chooseIconTheme();

}  // namespace FE
