#pragma once
// The program's side of its download helper. FB::HTTPGET in the program (defined here; the
// connection table and the request are the program's own, link/download_request.h) hands the
// request and the page's file to a confined helper process (download_helper_main.cpp) and turns
// the helper's messages into the page sink's calls: begin, arrived, writeFailed, and store once the
// helper says the page came whole. The sink's keepGoing is asked at least every 10 ms meanwhile;
// a stop ends the helper at once (SIGKILL, reaped: no zombie), and so does a sink that cannot read
// the page back. A helper that cannot be started, cannot confine itself, or ends without its
// result (killed from outside, by the system-call filter, or with a message that is not one)
// fails the run with a kind of its own and leaves the page's local file as it was. Nothing the
// helper says is taken as a fact before http/helper_conversation.h has judged it: a helper that
// says what no honest one says, sends a descriptor, or says nothing for 10 s is ended and the run
// fails as HelperMisbehaved. A helper that has sent its result is stopped (SIGSTOP, seen stopped)
// before the page is judged and put in place, so nothing it writes lands after it, and ended once
// the run is over.
//
// FB::prepareNextDownload starts the next helper, from the thread that runs the program's events
// (the helper ends when that thread does), so that a run finds it confined and waiting; an
// HTTPGET that finds none starts one itself. One helper serves one run: the files its confinement
// lets it read are held by what they were when it confined itself, so a run does not take a
// helper that waited while one of the system's files it reads (/etc/hosts, /etc/resolv.conf, ...)
// was replaced or appeared; it ends that one unused and starts another. Its environment is empty but,
// under the sanitizers, for their options for a process that can neither exec nor read /proc's
// tasks, and, once acceptUnconfinedDownloads was called, for the test-only confinement switches
// (TOVANEL_INTERNAL_SANDBOX_*) when they are set.
//
// A helper that could not put its system-call filter on (a kernel or a container that refuses
// seccomp filters) is not given the run: it fails with FailureKind::ConfinementMissing, the
// kernel's refusal in the detail, unless acceptUnconfinedDownloads was called; then it runs, and
// the result's note says so.
// These are the program's only HTTPGET and prepareNextDownload: every run downloads so.

#include <chrono>
#include <string>

namespace download_helper {

// What --allow-unconfined-download asks for: downloads run where the helper cannot put its
// system-call filter on, and the test-only switches reach the helper.
void acceptUnconfinedDownloads();

namespace internal {

// How long the helper may say nothing during its download before it is ended; tests lower it.
inline constexpr std::chrono::milliseconds defaultSilenceLimit{10000};
void setSilenceLimit(std::chrono::milliseconds limit);

}  // namespace internal

// What the helper's confinement applies on this machine, for --version: "sandbox: Landlock ABI
// 7, seccomp", with what a missing layer leaves open in words; or why the helper could not start
// or confine itself. Starts a helper of its own for it, and ends it.
std::string sandboxLine();

}  // namespace download_helper
