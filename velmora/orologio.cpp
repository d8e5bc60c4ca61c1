/*
 * Gives the current instant, real or fixed, and turns instants into local time and text. The fixed
 * instant and its switch are atomics shared by all threads, and oggi follows them because it reads
 * the clock through adesso.
 */
#include "velmora/orologio.h"

#include <atomic>

namespace velmora::orologio {

namespace {
std::atomic<long long> fisso_ns{0};
std::atomic<bool> fisso{false};
}  // namespace

Istante adesso() {
  if (fisso.load()) {
    return Istante(std::chrono::duration_cast<Istante::duration>(std::chrono::nanoseconds(fisso_ns.load())));
  }
  return std::chrono::system_clock::now();
}

std::tm locale(Istante t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string formatta(Istante t, const char* formato) {
  std::tm tm = locale(t);
  char buf[128];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, formato, &tm);
  return std::string(buf, n);
}

std::string oggi() { return formatta(adesso(), "%Y-%m-%d"); }

void imposta_per_test(std::optional<Istante> t) {
  if (t) {
    // The instant is stored before the switch, so a thread that sees the switch on also finds the
    // instant.
    fisso_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
    fisso = true;
  } else {
    fisso = false;
  }
}

}  // namespace velmora::orologio
