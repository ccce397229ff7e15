#pragma once
// What reaches the program while an event procedure runs long work. The procedure pumps the
// toolkit's events itself (pump); the gate sees every event of the application before its
// receiver does, and during a pump lets through only the stop gestures: Esc anywhere asks to
// cancel (and goes no further), Enter, Space or a mouse button on the exit control reach it, so
// that its click is dispatched. Everything else a person does is dropped, not kept for later.
// It also keeps the stop request of the procedure running, and, once no modal box may wait for
// a person any more, closes each one that is shown.

#include "services/fe.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QEvent;

namespace FE {

class InputGate : public QObject {
public:
    // Installs itself on the application, which must exist; leaves it with its destruction.
    InputGate();

    // The control that ends the program: its click stays possible while a procedure pumps.
    // nullptr: none.
    void setExitControl(QWidget* control) { exitControl_ = control; }

    StopRequest stopRequested() const { return stop_; }
    // A later Quit outweighs a Cancel: the user who asked to cancel may still end the program.
    void requestStop(StopRequest request);
    // A new procedure begins with no stop asked for.
    void forgetStopRequest() { stop_ = StopRequest::None; }

    // Lets the window system show and paint what has changed, with input gated.
    void pump();

    // While it lives, input passes normally: a procedure the pump dispatched (the exit control's
    // click) must be able to have a message box it shows answered.
    class OpenForAProcedure {
    public:
        explicit OpenForAProcedure(InputGate& gate) : gate_(gate), wasPumping_(gate.pumping_)
        {
            gate.pumping_ = false;
        }
        ~OpenForAProcedure() { gate_.pumping_ = wasPumping_; }
        OpenForAProcedure(const OpenForAProcedure&) = delete;
        OpenForAProcedure& operator=(const OpenForAProcedure&) = delete;

    private:
        InputGate& gate_;
        bool wasPumping_;
    };

    // From now on no modal message box waits for a person: those open and those shown later
    // close as soon as their loop runs.
    void closeEveryModalBox();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool admits(QObject& receiver, QEvent& event);
    bool aimsAtExitControl(const QObject& receiver, const QEvent& event) const;

    QPointer<QWidget> exitControl_;
    StopRequest stop_ = StopRequest::None;
    bool pumping_ = false;  // inside pump(), and not inside a procedure it dispatched
    bool modalBoxesClose_ = false;
};

}  // namespace FE
