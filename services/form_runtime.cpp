/*
 * Keeps the one running Runtime in a file-level pointer, through which runningState reaches its
 * state. The constructor checks its preconditions before it changes anything.
 */
#include "services/form_runtime.h"

#include "services/runtime_state.h"
#include "services/termination_signals.h"

#include <QApplication>

#include <stdexcept>

namespace FE {
namespace {

Runtime* running = nullptr;

}  // namespace

Runtime::Runtime(Program program)
{
    if (running != nullptr)
        throw std::logic_error("a form runtime is already running; only one may exist at a time");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::logic_error("the form runtime needs a QApplication created before it");
    if (program.mainForm == nullptr)
        throw std::invalid_argument("the program names no main form");
    state_ = std::make_unique<RuntimeState>(std::move(program));
    // Set before the main form opens, so code run by the opening can already find the state.
    running = this;
    try {
        state_->openMainForm();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the pointer must be cleared here
        // or it would dangle and block later runtimes.
        state_.reset();
        running = nullptr;
        throw;
    }
}

Runtime::~Runtime()
{
    state_.reset();
    running = nullptr;
}

Runtime* Runtime::current()
{
    return running;
}

RuntimeState* runningState()
{
    return running != nullptr ? running->state_.get() : nullptr;
}

void watchTerminationSignals()
{
    routeTerminationSignalsToPipe();
    if (RuntimeState* state = runningState())
        state->watchTerminationSignalPipe();
}

}  // namespace FE
