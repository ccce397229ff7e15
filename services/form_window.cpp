#include "services/form_window.h"

#include "services/form_keyboard.h"
#include "services/window_placement.h"
#include "text/ascii_case.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <qdrawutil.h>

#include <algorithm>

namespace FE {
namespace {

// The frame the window system draws around a FixedWithMinimize window (3 pixels on each side
// and a 19-pixel title bar), and the raised frame a PopupDialog draws itself.
constexpr int fixedFrame = 3;
constexpr int titleBar = 19;
constexpr int dialogFrame = 3;

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor colourOf(const Rgb& rgb)
{
    return QColor(rgb.red, rgb.green, rgb.blue);
}

QFont fontOf(const FontDef& font)
{
    QFont result(fontFamilyFor(font.family));
    if (font.pointSize > 0)
        result.setPointSize(font.pointSize);
    return result;
}

Qt::Alignment alignmentOf(Alignment alignment)
{
    switch (alignment) {
    case Alignment::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case Alignment::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case Alignment::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Background and text colour of a control; `base` and `text` are the roles its kind paints with.
void colour(QWidget& widget, const ControlDef& control, QPalette::ColorRole base,
            QPalette::ColorRole text)
{
    QPalette palette = widget.palette();
    if (control.background != nullptr)
        palette.setColor(base, colourOf(*control.background));
    palette.setColor(text, colourOf(control.textColour));
    widget.setPalette(palette);
}

QWidget* createWidget(const ControlDef& control, QWidget* parent)
{
    const QString text = fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(parent);
        if (control.maxLength > 0)
            edit->setMaxLength(control.maxLength);
        edit->setText(text);
        edit->setFrame(control.border || control.sunkenEdge);
        edit->setAlignment(alignmentOf(control.alignment));
        colour(*edit, control, QPalette::Base, QPalette::Text);
        edit->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        return edit;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        colour(*button, control, QPalette::Button, QPalette::ButtonText);
        button->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        return button;
    }
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, parent);
        group->setAlignment(Qt::AlignLeft);
        colour(*group, control, QPalette::Window, QPalette::WindowText);
        group->setAutoFillBackground(control.background != nullptr);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment(alignmentOf(control.alignment));
        colour(*label, control, QPalette::Window, QPalette::WindowText);
        label->setAutoFillBackground(control.background != nullptr);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    }
    return nullptr;
}

Qt::WindowFlags flagsFor(FrameStyle frame)
{
    switch (frame) {
    case FrameStyle::FixedWithMinimize:
        return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    // A dialog, because only dialog-like windows tell the window system which window they
    // belong to (the transient parent).
    case FrameStyle::PopupDialog: return Qt::Dialog | Qt::FramelessWindowHint;
    }
    return Qt::Window;
}

bool namesAny(const std::vector<EventProcedure>& procedures, Event event)
{
    return std::any_of(procedures.begin(), procedures.end(),
                       [&](const EventProcedure& p) { return p.event == event; });
}

bool isMouseEvent(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: return true;
    default: return false;
    }
}

bool isKeyEvent(const QEvent& event)
{
    return event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease;
}

void nameForAssistiveTechnology(QWidget& widget, std::string_view name,
                                std::string_view description)
{
    if (!name.empty())
        widget.setAccessibleName(fromUtf8(name));
    if (!description.empty())
        widget.setAccessibleDescription(fromUtf8(description));
}

// The toolkit presents a plain top-level widget as a filler, not a window, so a screen reader is
// not told when a form becomes active. Each form gets the role its definition gives: a window, or
// an alert, which screen readers announce as soon as it shows.
QAccessibleInterface* formInterface(const QString& className, QObject* object)
{
    if (className != QLatin1String(FormWindow::staticMetaObject.className()))
        return nullptr;
    auto* form = qobject_cast<FormWindow*>(object);
    if (form == nullptr)
        return nullptr;
    return new QAccessibleWidget(form, form->definition().accessibleRole == AccessibleRole::Alert
                                           ? QAccessible::AlertMessage
                                           : QAccessible::Window);
}

WindowId lastWindowId = 0;

}  // namespace

Window::Window(QWidget& widget, FormWindow& form, const ControlDef* control)
    : id_(++lastWindowId), widget_(&widget), form_(&form), control_(control)
{
}

std::string_view Window::name() const
{
    return control_ != nullptr ? control_->name : form_->definition().name;
}

std::string_view Window::procedureFor(Event event) const
{
    const auto& procedures =
        control_ != nullptr ? control_->procedures : form_->definition().procedures;
    for (const EventProcedure& procedure : procedures)
        if (procedure.event == event)
            return procedure.procedure;
    return {};
}

QWidget* widgetOf(const Window* window)
{
    return window != nullptr ? &window->widget() : nullptr;
}

QString fontFamilyFor(std::string_view family)
{
    if (ascii::equalIgnoringCase(family, "FixedSys"))
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // Asking the font database costs a tenth of a millisecond each time, and a form asks once per
    // control; the installed families do not change while the program runs.
    static QHash<QString, QString> chosen;
    const QString name = fromUtf8(family);
    if (const auto known = chosen.constFind(name); known != chosen.constEnd())
        return *known;
    QString use = name;
    if (!QFontDatabase::hasFamily(name)) {
        if (name == QStringLiteral("ＭＳ Ｐゴシック"))
            use = QStringLiteral("IPAPGothic");
        else if (name == QStringLiteral("ＭＳ ゴシック"))
            use = QStringLiteral("IPAGothic");
    }
    chosen.insert(name, use);
    return use;
}

FormWindow::FormWindow(const FormDef& definition, EventSink sink)
    : QWidget(nullptr, flagsFor(definition.frame)), definition_(definition), sink_(std::move(sink)),
      self_(*this, *this, nullptr)
{
    static const bool rolesKnown = (QAccessible::installFactory(formInterface), true);
    (void)rolesKnown;
    setObjectName(fromUtf8(definition.name));
    setWindowTitle(fromUtf8(definition.caption));
    nameForAssistiveTechnology(*this, definition.accessibleName, definition.accessibleDescription);
    if (definition.iconXpm != nullptr)
        setWindowIcon(QIcon(QPixmap(definition.iconXpm)));
    if (definition.background != nullptr) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colourOf(*definition.background));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    // The form takes the focus only when Tab walks past an end of the order, never by a click.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(namesAny(definition.procedures, Event::MouseMove));
    placeAsDesigned();
}

void FormWindow::buildContents()
{
    if (contentsBuilt_)
        return;
    contentsBuilt_ = true;
    // The theme's pictures of the icon, where it has them, in place of the drawn one: the first
    // look into the icon theme reads its index and loads the SVG engine, which the window's
    // mapping need not wait for.
    if (definition_.iconXpm != nullptr && !definition_.iconName.empty())
        setWindowIcon(QIcon::fromTheme(fromUtf8(definition_.iconName), windowIcon()));
    setFont(fontOf(definition_.font));
    for (const ControlDef& control : definition_.controls)
        buildControl(control);
}

FormWindow::~FormWindow()
{
    // The controls go while their records still exist, and send nothing on their way out.
    for (auto& control : controls_) {
        control->widget().removeEventFilter(this);
        control->widget().disconnect(this);
    }
    pressedOn_ = nullptr;
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void FormWindow::placeAsDesigned()
{
    const Size outer = definition_.outerSize;
    if (definition_.frame == FrameStyle::FixedWithMinimize)
        setFixedSize(outer.width - 2 * fixedFrame, outer.height - 2 * fixedFrame - titleBar);
    else
        setFixedSize(outer.width, outer.height);
    // For a window, move() places the frame the window system draws. A pop-up is placed over the
    // main window when it is shown; a main window designed for a larger screen, or shown at a
    // larger scale, must still be wholly on this one.
    const QPoint designed(definition_.designedPosition.x, definition_.designedPosition.y);
    move(definition_.frame == FrameStyle::PopupDialog
             ? designed
             : onScreenFrom(designed, QSize(outer.width, outer.height)));
}

QPoint FormWindow::clientOrigin() const
{
    return definition_.frame == FrameStyle::PopupDialog ? QPoint(dialogFrame, dialogFrame)
                                                        : QPoint(0, 0);
}

void FormWindow::buildControl(const ControlDef& control)
{
    QWidget* widget = createWidget(control, this);
    widget->setObjectName(fromUtf8(control.name));
    nameForAssistiveTechnology(*widget, control.accessibleName, control.accessibleDescription);
    widget->setFont(fontOf(control.font));
    widget->setGeometry(QRect(clientOrigin() + QPoint(control.rect.left, control.rect.top),
                              QSize(control.rect.width, control.rect.height)));
    widget->setVisible(control.visible);
    widget->setEnabled(control.enabled);
    // A group box frames controls created before it, so it stays beneath them.
    if (control.kind == ControlKind::GroupBox)
        widget->lower();
    controls_.push_back(std::make_unique<Window>(*widget, *this, &control));
    hookControl(*controls_.back());
}

void FormWindow::hookControl(Window& control)
{
    QWidget& widget = control.widget();
    widget.installEventFilter(this);
    widget.setMouseTracking(namesAny(control.control()->procedures, Event::MouseMove));
    if (auto* button = qobject_cast<QPushButton*>(&widget))
        connect(button, &QPushButton::clicked, this,
                [this, &control] { send(&control, Event::Click); });
    if (auto* edit = qobject_cast<QLineEdit*>(&widget))
        connect(edit, &QLineEdit::textChanged, this,
                [this, &control] { send(&control, Event::Change); });
}

Window* FormWindow::control(std::string_view name) const
{
    for (const auto& control : controls_)
        if (ascii::equalIgnoringCase(control->name(), name))
            return control.get();
    return nullptr;
}

Window* FormWindow::controlOf(const QWidget* widget) const
{
    for (const auto& control : controls_)
        if (&control->widget() == widget)
            return control.get();
    return nullptr;
}

Window* FormWindow::windowWithId(WindowId id)
{
    if (id == self_.id())
        return &self_;
    for (const auto& control : controls_)
        if (control->id() == id)
            return control.get();
    return nullptr;
}

void FormWindow::send(Window* control, Event event)
{
    const Window& source = control != nullptr ? *control : self_;
    if (sink_ && !source.procedureFor(event).empty())
        sink_(self_, control, event);
}

void FormWindow::deliverWidgetEvent(Window* control, QWidget& widget, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (control != nullptr)
            send(control, Event::SetFocus);
        break;
    case QEvent::FocusOut:
        if (control != nullptr)
            send(control, Event::KillFocus);
        break;
    case QEvent::WindowActivate:
        if (control == nullptr)
            send(nullptr, Event::SetFocus);
        break;
    case QEvent::WindowDeactivate:
        if (control == nullptr)
            send(nullptr, Event::KillFocus);
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressedOn_ = &widget;
        send(control, Event::MouseDown);
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool click = mouse->button() == Qt::LeftButton && pressedOn_ == &widget &&
                           widget.rect().contains(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton)
            pressedOn_ = nullptr;
        send(control, Event::MouseUp);
        // A push button reports its clicks itself, those by keyboard included.
        if (click && qobject_cast<QPushButton*>(&widget) == nullptr)
            send(control, Event::Click);
        break;
    }
    case QEvent::MouseButtonDblClick: send(control, Event::DblClick); break;
    case QEvent::MouseMove: send(control, Event::MouseMove); break;
    case QEvent::Wheel: send(control, Event::MouseWheel); break;
    case QEvent::Resize:
        if (control == nullptr)
            send(nullptr, Event::Resize);
        break;
    default: break;
    }
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    Window* control = widget != nullptr ? controlOf(widget) : nullptr;
    if (control == nullptr)
        return QWidget::eventFilter(watched, event);
    if (isKeyEvent(*event) && takeFormKey(*this, *widget, *static_cast<QKeyEvent*>(event)))
        return true;
    deliverWidgetEvent(control, *widget, event);
    // Captions and labels do nothing with the mouse themselves; ending their mouse events here
    // keeps the form from taking them for its own as well.
    const ControlKind kind = control->control()->kind;
    if ((kind == ControlKind::Label || kind == ControlKind::GroupBox) && isMouseEvent(*event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool FormWindow::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete)
        return QWidget::event(event);  // which deletes this form
    // Keys come to the form while it holds the focus itself, and also when a control passes one
    // up unhandled; only the first kind is the form's to handle.
    if (isKeyEvent(*event) && focusWidget() == this &&
        takeFormKey(*this, *this, *static_cast<QKeyEvent*>(event)))
        return true;
    const bool handled = QWidget::event(event);
    deliverWidgetEvent(nullptr, *this, event);
    return handled;
}

void FormWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (definition_.frame != FrameStyle::PopupDialog)
        return;
    QPainter painter(this);
    // A raised two-pixel panel at the edge and one pixel of the window's face inside it make
    // the three-pixel dialog frame.
    qDrawWinPanel(&painter, rect(), palette(), false);
}

void FormWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    send(nullptr, Event::QueryClose);
    emit closeRequested();
}

}  // namespace FE
