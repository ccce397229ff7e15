#pragma once
// The one QApplication of a test program, created on first use and kept until the process ends.
// Window tests call qtApplication() before building any widget. Without a display the tests run
// on Qt's offscreen platform.

#include <QApplication>

#include <cstdlib>

namespace testkit {

inline QApplication& qtApplication()
{
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tovanel-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace testkit
