#pragma once
// The fixture of tests that do whole runs on the real main window, offscreen: the program's forms
// built by the form runtime with its edit boxes bound, in a fresh working directory the test
// enters, and every message box answered at once as OK and kept. Link tovanel_shell and
// tovanel_listgen.

#include "services/fe.h"
#include "services/message_box.h"
#include "shell/main_program.h"
#include "tests/support/form_test_support.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace testkit {

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        qtApplication();
        endRequested = 0;
        ASSERT_TRUE(workDir_.isValid());
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(workDir_.path().toStdString());
        runtime_.emplace(tovanelProgram());
        bindEditBoxes();
        mainForm_ = topLevelForm("MAINFORM");
        ASSERT_NE(mainForm_, nullptr);
        FE::scriptMessageBoxes([this](const FE::ShownMessage& message) {
            messages_.push_back(message);
            onMessage(message);
            return 1;
        });
    }

    void TearDown() override
    {
        FE::stopScriptingMessageBoxes();
        runtime_.reset();
        std::filesystem::current_path(previousDir_);
    }

    // What the test looks at while a message box is up, after the message has been kept.
    virtual void onMessage(const FE::ShownMessage&) {}

    QTemporaryDir workDir_;
    std::filesystem::path previousDir_;
    std::optional<FE::Runtime> runtime_;
    QWidget* mainForm_ = nullptr;
    std::vector<FE::ShownMessage> messages_;
};

}  // namespace testkit
