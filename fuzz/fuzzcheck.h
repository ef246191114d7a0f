#ifndef LYRDUMP_FUZZCHECK_H
#define LYRDUMP_FUZZCHECK_H

// What Check throws in the fuzzing build where the program would end with
// status -1; the harness catches it after the program's locals unwind.
struct CheckStop
{
    int nStatus;
};

#endif
