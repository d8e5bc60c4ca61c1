// Euro amounts in Italian words, as written on rent receipts: "ottocento/00".
#pragma once
#include <string>

namespace velmora::numero_lettere {

// The whole euros in words, "/", and the cents as two digits. The amount is
// taken as its shortest decimal text (2.675 is 2.675, not 2.67499…) rounded to
// cents with halves away from zero. Negative amounts begin with "meno"; a value
// that is not a number gives "zero/00"; euros beyond the billions are written
// in figures.
std::string importo_in_lettere(double importo);

std::string _sotto_cento(unsigned n);
std::string _sotto_mille(unsigned n);
std::string _intero_in_lettere(unsigned long long n);

}  // namespace velmora::numero_lettere
