/*
 * Rebuilds the trees from their indented printout. read_dumps walks the lines of the log and keeps
 * a stack of open indentations to find each node's parent, while read_node decodes the fields of
 * one line. Nodes refer to each other by index into Tree::nodes, because references would dangle
 * when the vector grows. A parent is stored before its children, so its index is the lower one. A
 * field that a line lacks keeps its default in Node.
 */
#include "yosys_ast.hpp"

#include <algorithm>
#include <cstdlib>

#include "text.hpp"

namespace orvane::yosys_ast {

bool Node::has_attribute(const std::string& name) const {
    return std::find(attributes.begin(), attributes.end(), name) != attributes.end();
}

namespace {

// "<file:1.3-2.10>": the file and the span.
void read_location(const std::string& loc, Node& n) {
    // The last colon is taken because the path may hold colons itself. Without one, the file stays
    // empty and the positions stay 0.
    size_t colon = loc.rfind(':');
    if (colon == std::string::npos) return;
    n.file = loc.substr(0, colon);
    const char* p = loc.c_str() + colon + 1;
    char* end = nullptr;
    n.line = static_cast<int>(std::strtol(p, &end, 10));
    if (*end == '.') n.col = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (*end == '-') n.end_line = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (*end == '.') n.end_col = static_cast<int>(std::strtol(end + 1, &end, 10));
}

// The text between `key='` and the quote that ends it (one followed by a
// blank or the end of the line: an escaped name holds no blank).
std::string quoted(const std::string& line, const char* key, size_t from) {
    size_t k = line.find(key, from);
    if (k == std::string::npos) return {};
    // A quote inside the name is passed over: in ` str='\a'b' input` the first candidate is
    // followed by b, so the result is `\a'b`. When no quote qualifies, the rest of the line is
    // returned.
    size_t b = k + std::char_traits<char>::length(key);
    for (size_t e = line.find('\'', b); e != std::string::npos; e = line.find('\'', e + 1))
        if (e + 1 == line.size() || line[e + 1] == ' ' || line[e + 1] == '(') return line.substr(b, e - b);
    return line.substr(b);
}

// One node line: "AST_WIRE <f.v:1.2-1.3> [0x55] str='\a' input port=1".
Node read_node(const std::string& line, size_t at) {
    Node n;
    size_t sp = line.find(' ', at);
    // `at` must point at "AST_". With at = 2, "AST_WIRE" ends at sp = 10, and 10 - 2 - 4 leaves
    // the 4 letters of "WIRE".
    n.type = line.substr(at + 4, (sp == std::string::npos ? line.size() : sp) - at - 4);
    if (sp == std::string::npos) return n;
    size_t rest = sp;
    if (line.compare(sp, 2, " <") == 0) {
        // "> [" is tried before a bare '>' because a file name may itself hold a '>'.
        size_t close = line.find("> [", sp);
        if (close == std::string::npos) close = line.find('>', sp);
        if (close != std::string::npos) {
            read_location(line.substr(sp + 2, close - sp - 2), n);
            rest = close + 1;
        }
    }
    size_t ptr = line.find(']', rest);  // the node's address
    if (line.compare(rest, 2, " [") == 0 && ptr != std::string::npos) rest = ptr + 1;
    if (line.compare(rest, 6, " str='") == 0) {
        n.str = quoted(line, " str='", rest);
        // Moves past the 6 characters of ` str='`, the text and its closing quote, to the place
        // where ` bits='` is looked for.
        rest += 6 + n.str.size() + 1;
    }
    if (line.compare(rest, 7, " bits='") == 0) n.bits = quoted(line, " bits='", rest);
    for (const std::string& w : split(line.substr(std::min(rest, line.size())), ' ')) {
        if (w == "input") n.is_input = true;
        else if (w == "output") n.is_output = true;
        else if (w == "reg") n.is_reg = true;
        else if (w == "signed") n.is_signed = true;
        else if (starts_with(w, "port=")) n.port = std::atoi(w.c_str() + 5);
    }
    return n;
}

}  // namespace

Tree read_dumps(const std::string& log) {
    Tree tree;
    bool in_dump = false;
    // The open nodes: indentation, index; an attribute's value (skipped) as -1.
    std::vector<std::pair<size_t, int>> open;
    for (const std::string& line : lines_of(log)) {
        // Lines outside a dump are dropped. Clearing the stack at a header keeps the nodes of one
        // dump from being attached to those of the one before.
        if (!in_dump) {
            in_dump = strip_ascii(line) == "Dumping AST before simplification:";
            open.clear();
            continue;
        }
        if (strip_ascii(line) == "--- END OF AST DUMP ---") {
            in_dump = false;
            continue;
        }
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        while (!open.empty() && open.back().first >= indent) open.pop_back();
        // After the pops the top is the nearest earlier line with less indentation: with 0, 2 and
        // 4 open, a line at 2 pops two entries and gets the one at 0. A parent of -1 means a root
        // if the stack is empty, and otherwise a place inside an attribute's value.
        const int parent = open.empty() ? -1 : open.back().second;
        if (line.compare(indent, 5, "ATTR ") == 0) {
            std::string name = strip_ascii(line.substr(indent + 5));
            if (!name.empty() && name.back() == ':') name.pop_back();
            if (parent >= 0) tree.nodes[static_cast<size_t>(parent)].attributes.push_back(name);
            // The -1 marks everything indented deeper as the attribute's value, so only its name
            // reaches the tree.
            open.push_back({indent, -1});
            continue;
        }
        if (line.compare(indent, 4, "AST_") != 0) continue;
        if (!open.empty() && parent < 0) {  // inside an attribute's value
            open.push_back({indent, -1});
            continue;
        }
        const int index = static_cast<int>(tree.nodes.size());
        tree.nodes.push_back(read_node(line, indent));
        // A root that is not a MODULE stays in nodes but is not listed in modules.
        if (parent >= 0) tree.nodes[static_cast<size_t>(parent)].children.push_back(index);
        else if (tree.nodes.back().type == "MODULE") tree.modules.push_back(index);
        open.push_back({indent, index});
    }
    return tree;
}

}  // namespace orvane::yosys_ast
