// The program's one clock. Tests replace it to check date rules without waiting.
#pragma once
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::orologio {

using Istante = std::chrono::system_clock::time_point;

Istante adesso();
// Local broken-down time of an instant.
std::tm locale(Istante t);
// Today's local date as "YYYY-MM-DD".
std::string oggi();
// Local time formatted with strftime.
std::string formatta(Istante t, const char* formato);

// Fixes the clock at an instant (tests); nullopt returns to the real clock.
void imposta_per_test(std::optional<Istante> t);

}  // namespace velmora::orologio
