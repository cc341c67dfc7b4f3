// ExpComputer: the working state of one exponential of a FixPt (the reduced argument, the
// multiple of ln 10, the series term, two scratch values and ln 10 with its inverse). The
// other elementary functions are members of FixPt, defined beside it in FixPtFunctions.cpp.
//
// Thread-safety: an ExpComputer lives for one call on one thread; the constant digit tables
// are read-only.
#pragma once

#include "Vireo/Support/FixPt.h"

namespace Vireo {

class ExpComputer
{
public:
    ExpComputer();

    // e^x into result at the result's precision; 14 when x is above 5000.
    unsigned ComputeExp(const FixPt& x, FixPt& result);

private:
    FixPt fArg;
    FixPt fK;
    FixPt fTerm;
    FixPt fScratch1;
    FixPt fScratch2;
    FixPt fLn10;
    FixPt fLn10Inv;
};

} // namespace Vireo
