// Shared pieces of the learning store: record types, late-bound calls into the
// module's own functions, block locations, store file access and the text
// forms the prompt sections use.
#pragma once

#include <pybind11/pybind11.h>

#include "host.hpp"
#include "once.hpp"
#include "text.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::lesson {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.lesson_store";

// ---- records (records.cpp) -------------------------------------------------
struct RecordTypes {
    pyx::Kept refutation;  // RefutationRecord
    pyx::Kept success;     // SuccessRecord
    pyx::Kept store;       // LessonStore
    pyx::Kept signature;   // StructuralSignature
    // The field names as interned host strings, in field order.
    PyObject* refutation_names[7];
    PyObject* success_names[7];
    // The __init__ each record class was made with.
    pyx::Kept refutation_init;
    pyx::Kept success_init;
    // Key objects of store entries last found equal to each field name.
    PyObject* refutation_seen[7] = {};
    PyObject* success_seen[7] = {};
};
RecordTypes& types();

extern const char* const kRefutationFields[7];
extern const char* const kSuccessFields[7];
extern const char* const kPipelineMarkers[19];

// The pipeline-artifact test; TypeError for a reason that is neither text nor None.
bool is_pipeline_artifact(py::handle reason);

// [cls(**e) for e in entries] for a record class and the entries of a store
// file (TypeError for an entry that is not an object). An entry in field
// order becomes its record's attribute dict itself: pass entries that
// nothing else keeps.
py::list records_from_entries(py::handle cls, py::handle entries);

// The entry form of one record, keys in field order (the record's own
// attribute dict when that holds just the fields).
py::dict refutation_entry(py::handle rec);
py::dict success_entry(py::handle rec);

// ---- late-bound calls -----------------------------------------------------
// This module's attribute `name`, looked up at the time of the call.
py::object own(const char* name);

// ---- locations (locations.cpp) ---------------------------------------------
py::object memory_root();        // MEMORY_ROOT as it stands now
std::string memory_root_text();
py::object active_agent_id();     // str or None
py::object memory_base();         // Path of the namespace directory
std::string block_hash_of(py::handle block_path);
py::object sharing_mode();        // text (or None)

struct BlockDir {
    std::string path;  // parent + "/" + name
    std::string name;
};
// The directories that cross-block readers may visit, in listing order.
std::vector<BlockDir> visible_block_dirs();
// Entries of `dir` in listing order (names only); an OSError other than a
// missing directory is raised. Missing directory: empty, `exists` false.
std::vector<std::string> list_dir(const std::string& dir, bool* exists = nullptr);

// ---- store files (store_files.cpp) -----------------------------------------
// A lock on one block directory, re-entrant within a thread, excluding other
// threads and processes. Acquired with the GIL released.
class BlockLock {
public:
    explicit BlockLock(const std::string& dir);
    ~BlockLock();
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    std::string key_;
};

enum class FileKind { Refutations, Successes, Object, AnyJson };

// Write one store file whole and atomically under the block's lock. A file
// already there that cannot be read, does not parse or does not have the
// shape of `kind` is set aside first (renamed), never overwritten.
void store_write(const std::string& dir, const char* name, std::string text, FileKind kind);

enum class ReadError { None, Missing, Unreadable, BadText, BadJson };
// Read and parse one JSON file. On failure returns a null handle and sets
// `err`; a failure of the host's json other than a syntax error is raised.
// With `as_written`, also tells (a non-null text) when the file holds exactly
// the text this thread last wrote there.
py::object read_json(const std::string& path, ReadError& err,
                     std::shared_ptr<const std::string>* as_written = nullptr);

// The entries of a record file that was read as written (`text`, from
// read_json), under the block's lock this thread holds: a rewrite under the
// same hold whose first entries are these, unchanged, keeps their text.
void note_read_back(const std::string& dir, const std::string& path, std::shared_ptr<const std::string> text,
                    py::handle entries);
// The text of a record file, json_file_text([entry(r) for r in records]).
std::string records_text(const std::string& dir, const char* name, py::handle records,
                         py::dict (*entry)(py::handle));
// The same, for readers that swallow every failure: nullopt on any error.
std::optional<py::object> try_read_json(const std::string& path);

bool file_fits(const std::string& path, FileKind kind);

// The identity of a file as it stands (device, inode, size, times).
struct FileStamp {
    unsigned char bytes[48];
};
std::optional<FileStamp> stamp_file(const std::string& path);
// Tell store_write that `path`, unchanged since `before`, was just read whole
// and found in shape under the block's lock this thread holds.
void note_fitting_file(const std::string& dir, const std::string& path, const FileStamp& before);

// Path.is_file() / Path.is_dir(): false for a missing path, an OSError for
// any other failure of the test.
bool is_file_checked(const std::string& path);
bool is_dir_checked(const std::string& path);

inline std::string path_text(py::handle path) { return orvane::pyx::fspath(path); }
py::object path_div(py::handle a, py::handle b);  // a / b, as the host joins paths
std::string join_path(const std::string& dir, const std::string& name);

// ---- text forms -----------------------------------------------------------
std::string plain(py::handle v);          // str(v)
std::string signed_1f(py::handle v);      // format(v, "+.1f")
std::string whole_percent(py::handle v);  // format(v, ".0%")
using orvane::pyx::to_text;               // UTF-8 back to a str
using orvane::pyx::utf8;                  // a str as UTF-8
// Text from other blocks, agents or the remote table stays inside the line
// it is put into: every line break becomes one blank.
using orvane::one_line;
py::object one_line_obj(py::handle v);    // a str flattened, anything else unchanged
// The first n code points of a str object (s[:n]).
py::object str_prefix(py::handle s, size_t n);

// ---- ages (cross_block.cpp) -----------------------------------------------
double age_weight(py::handle timestamp, py::handle half_life);
double age_weight(const std::string& timestamp, double half_life = 14.0);

// ---- registration -----------------------------------------------------------
void register_records(py::module_& m);
void register_store_files(py::module_& m);
void register_locations(py::module_& m);
void register_causal_lesson(py::module_& m);
void register_remote(py::module_& m);
void register_loading(py::module_& m);
void register_recording(py::module_& m);
void register_proposer_text(py::module_& m);
void register_class_tags(py::module_& m);
void register_similarity(py::module_& m);
void register_cross_block(py::module_& m);
void register_estimates(py::module_& m);
void register_design_lessons(py::module_& m);

}  // namespace orvane::lesson
