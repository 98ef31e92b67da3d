// Files by logical name (filinx, filinq, filclo) and the history file (copy80).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korx/units.hpp"

namespace korx {

class Context;

// Access keys of filinq.
enum class Access { Input, Test, Output, Scratch };

// Status of an open (KSTAT): 0 existing file opened, -1 absent or newly created.
inline constexpr int KSTAT_EXISTS = 0;
inline constexpr int KSTAT_NEW = -1;

// Unit-table status words after a close (LUNST).
inline constexpr int LUNST_CLOSED_DELETE = -2;  // also: never opened
inline constexpr int LUNST_CLOSED_KEEP = -3;

// Logical name to file name: "<ccode>.<first 7 of name>" in lower case, or the shared
// names qzjob, qzsyst, qzhelp, orbase, qzcon, oruser; SCHAKL becomes "sch".
std::string filinx(const Context& ctx, std::string_view logical_name);
// The file name an INPUT open of the logical name takes: the name of filinx when that
// file exists, else the same name in capitals (MYCO.RES); nothing when neither exists.
std::optional<std::string> find_input_file(const Context& ctx, std::string_view logical_name);
// A file the user brings (CRYSIN, the model files, the reflection file) under both
// names, the lower-case one of filinx and the same in capitals (myco.hkl beside
// MYCO.HKL): the job cannot tell which one is meant, so the run stops naming both
// ("Two HKL files: myco.hkl and MYCO.HKL", routine `routine`). One file under both
// names (a hard link, a file system that ignores case) is one file: nothing happens.
void stop_on_names_in_two_cases(Context& ctx, std::string_view logical_name, std::string_view routine);
// Whether that stop would come: two files under the logical name's two names.
bool names_in_two_cases(const Context& ctx, std::string_view logical_name);
// Opens the file of a logical name on a slot to be written anew where the user's file
// stands: the file an INPUT open takes (the name in capitals when only that one is
// there), else the lower-case name, created. Returns KSTAT as an OUTPUT open.
int filinq_rewrite(Context& ctx, int iunit, std::string_view logical_name, Form form);
// Opens the file of a logical name on a slot; returns KSTAT. Conflicts stop the run.
// Slots 5 and 6 are the terminal and take no file.
int filinq(Context& ctx, int iunit, std::string_view logical_name, Form form, Access key);
// Closes a slot with KEEP or DELETE; nothing when the slot is not open.
void filclo(Context& ctx, int iunit, CloseKey key);
// Appends the text file FIN (slot in) to FOUT (slot iout); ATOLD gets its header.
void copy80(Context& ctx, int in, std::string_view fin, int iout, std::string_view fout);

}  // namespace korx
