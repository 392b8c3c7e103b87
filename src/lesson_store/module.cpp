// The per-block learning store: what was proved and refuted on each block,
// the lessons drawn from it, and the memory text the proposer reads.
#include "host.hpp"
#include "lesson_store.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

ORVANE_MODULE(lesson_store, m) {
    using namespace orvane::lesson;
    register_records(m);
    register_store_files(m);
    register_locations(m);
    register_causal_lesson(m);
    register_remote(m);
    register_loading(m);
    register_recording(m);
    register_class_tags(m);
    register_similarity(m);
    register_cross_block(m);
    register_estimates(m);
    register_proposer_text(m);
    register_design_lessons(m);
    orvane::pyx::set_all(m, {"LessonStore", "StructuralSignature", "cross_block_suggestions", "extract_signature",
                             "find_similar_blocks", "format_cross_block_context", "format_for_proposer_scoped",
                             "format_similarity_hints", "load_and_validate_memory", "load_memory",
                             "load_memory_by_content", "cross_design_lessons", "record_refutation",
                             "record_success", "save_block_class", "save_encoding_conventions", "save_signature",
                             "timing_estimate_for_block"});
}
