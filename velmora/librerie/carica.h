// Libraries opened at their first use instead of at start: the program starts
// with only what its first page needs, and the libraries of PDFs, e-mail,
// workbooks, archives and the credential store load when one is first asked for.
//
// A group of libraries is a table of typed pointers, one per function the
// program calls, each of the declared function's own type and found by its own
// name; callers write `lib::curl().curl_easy_perform(h)`. A group is a header
// beside this one: the library's headers, an X-list of the functions, the
// table made with VELMORA_CAMPO and its accessor, filled once by carica().
// A function not in the list does not compile through the table, and the
// libraries are never linked, so a call past the table does not link either.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::librerie {

// Libraries opened for the rest of the process (never closed).
class Aperte {
 public:
  // Opens each library by its file name (the soname); throws
  // std::runtime_error with an Italian sentence when one cannot be opened.
  Aperte(std::initializer_list<const char*> file);
  // The address of the named symbol, looked up in each library (and what it
  // depends on) in turn; throws std::runtime_error when none has it.
  void* simbolo(const char* nome) const;

 private:
  std::vector<void*> aperte_;
  std::string nomi_;
};

// What the landlord reads when a part of the program cannot be loaded.
std::string manca(const std::string& nomi);

// The table T filled by `riempi(T&, const Aperte&)` from the libraries, the
// first time it is asked for (on any thread); a failure throws and the next
// call tries again.
template <class T, class Riempi>
T carica(std::initializer_list<const char*> file, Riempi riempi) {
  const Aperte aperte(file);
  T tavola;
  riempi(tavola, aperte);
  return tavola;
}

}  // namespace velmora::librerie

// A field of a table: a pointer of the function's own type, named as it is
// (the argument is a name, which parentheses would break).
#define VELMORA_CAMPO(f) decltype(&::f) f = nullptr;  // NOLINT(bugprone-macro-parentheses)
// Inside a riempi(tavola, aperte): finds the function by its name.
#define VELMORA_CERCA(f) tavola.f = reinterpret_cast<decltype(&::f)>(aperte.simbolo(#f));

namespace velmora {
namespace lib = librerie;
}  // namespace velmora
