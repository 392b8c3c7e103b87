// Lean 4 source text: comments removed the way Lean's scanner reads them.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// `src` without its comments. Block comments "/- ... -/" nest, as in Lean
// (doc comments "/--" and "/-!" are block comments too); a line comment runs
// from "--" up to the line feed, which stays. String literals ("...", with
// backslash escapes, and raw r"..." / r#"..."#), the character literal '"'
// and quoted names «...» are stepped over whole, so comment markers inside
// them open nothing; they stay in the text.
//
// A block comment that is never closed is not removed: from its opening on,
// the rest of the text stays, with only line comments removed (Lean refuses
// such a file anyway). So no text that Lean reads as code is ever removed.
//
// keep_line_breaks: a removed block comment leaves its line feeds behind, so
// that every line keeps its number; otherwise it goes with them.
std::string strip_lean_comments(std::string_view src, bool keep_line_breaks);

}  // namespace orvane
