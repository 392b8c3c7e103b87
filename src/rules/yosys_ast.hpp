// Reading the syntax trees that yosys's Verilog frontend prints with
// `read_verilog -dump_ast1` (the tree as parsed, before any simplification:
// generate constructs, loops and function calls as written, parameters
// unresolved), kept by `tee -o`. One tree per module read.
#pragma once

#include <string>
#include <vector>

namespace orvane::yosys_ast {

struct Node {
    std::string type;   // without "AST_": "ALWAYS", "IDENTIFIER", ...
    std::string str;    // the str field ("\a", "$display"), "" when absent
    std::string file;   // where the frontend found it, "" when it did not say
    int line = 0, col = 0, end_line = 0, end_col = 0;
    std::string bits;   // a constant's bits, most significant first
    bool is_input = false, is_output = false, is_reg = false, is_signed = false;
    int port = 0;       // port number, 0 for none
    std::vector<std::string> attributes;  // names ("\always_comb")
    std::vector<int> children;            // indices into Tree::nodes

    bool has_attribute(const std::string& name) const;
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<int> modules;  // the MODULE nodes, in the order read

    const Node& at(int i) const { return nodes[static_cast<size_t>(i)]; }
    // Child k of node n.
    const Node& child(const Node& n, size_t k) const { return at(n.children[k]); }
};

// Every tree of the dumps in `log` ("Dumping AST before simplification:"
// up to "--- END OF AST DUMP ---"); other lines are skipped.
Tree read_dumps(const std::string& log);

}  // namespace orvane::yosys_ast
