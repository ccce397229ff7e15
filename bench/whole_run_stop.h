#pragma once
// The whole-run benchmark's --stop figures: how fast a run stops while its download is under way.

#include <filesystem>

namespace bench {

// Esc and 終了 during a download that never ends; prints the figures and gives the exit code.
int stopBench(const std::filesystem::path& scratch, int repetitions, bool withWindowManager);

}  // namespace bench
