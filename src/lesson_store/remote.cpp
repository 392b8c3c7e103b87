// The remote knowledge mirror: one posted row per recorded entry, one
// filtered read per memory load, and the one-line text of each row. Both
// requests are best effort: a failure never reaches the caller and never
// touches the local files. The token travels only in the request headers.
#include "args.hpp"
#include "host.hpp"
#include "http.hpp"
#include "lesson_store.hpp"
#include "once.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// Each request, pull or push, ends within this limit whatever the server does
// (connects and never answers, answers late, trickles its body).
constexpr double kTimeoutSec = 5.0;

// Holds the host's json.loads for the pull.
Once<py::handle> g_loads;

// A value that is not a str reads as empty text, and the callers treat empty as not set.
std::string env_text(const char* name) {
    py::object v = env_get(name);
    return PyUnicode_Check(v.ptr()) ? utf8(v) : std::string();
}

// A header value or address that could end its line is never sent.
bool sendable(const std::string& s) {
    // The NUL byte is refused too, since code working with C strings would cut the text there.
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Builds the readable line stored as a row's text. Missing keys get defaults, so a partial content
// still gives a line; wrong argument types raise.
std::string format_entry_text(py::handle entry_type, py::handle content) {
    expect_str(entry_type, "entry_type");
    expect_dict(content, "content");
    std::string cls = plain(pyx::dict_get(content, "transformation_class", py::str("unknown")));
    std::string type = utf8(entry_type);
    py::int_ zero(0);
    if (type == "refutation") {
        std::string reason = plain(pyx::dict_get(content, "refutation_reason", py::str("")));
        std::string delta = signed_1f(pyx::dict_get(content, "claimed_delta_pct", zero));
        py::object cex = pyx::dict_get(content, "counterexample_summary", py::none());
        std::string cut;
        // A counterexample that is None or empty leaves the end of the line blank. Others are
        // turned into text first and then cut to 100, which also covers values that are not
        // strings.
        if (pyx::truthy(cex)) cut = utf8(str_prefix(py::str(cex), 100));
        // The three escaped bytes are an em dash in UTF-8, the encoding of the other parts of this
        // string as well.
        return "Refutation: " + cls + " (" + delta + "% claimed) \xe2\x80\x94 " + reason + ". Counterexample: " + cut;
    }
    if (type == "success") {
        std::string delta = signed_1f(pyx::dict_get(content, "measured_delta_pct", zero));
        std::string gold = plain(pyx::dict_get(content, "gold_cells", py::str("?")));
        std::string gate = plain(pyx::dict_get(content, "gate_cells", py::str("?")));
        std::string engine = plain(pyx::dict_get(content, "engine", py::str("unknown")));
        return "Success: " + cls + " (" + delta + "%, " + gold + "->" + gate + " cells) via " + engine;
    }
    // An entry type without a layout of its own is still mirrored, as its name followed by the
    // first 200 characters of the content's JSON.
    return type + ": " + utf8(str_prefix(py::str(json_line_text(content)), 200));
}

struct Service {
    std::string url, token;
};

// Both the address and the token are needed. If either is missing, push and pull end without a
// request. The environment is read again on each call, so a change takes effect without a restart.
std::optional<Service> service() {
    Service s{env_text("SUPABASE_URL"), env_text("MORWEND_SYNC_TOKEN")};
    if (s.url.empty() || s.token.empty()) return std::nullopt;
    return s;
}

std::vector<std::pair<std::string, std::string>> auth_headers(const Service& s) {
    return {{"apikey", s.token}, {"Authorization", "Bearer " + s.token}};
}

// The interpreter lock is given up while waiting on the network, so other Python threads keep
// running. The guard takes it back when the function returns or throws, before the caller touches
// Python objects again.
HttpResponse send(const HttpRequest& req) {
    py::gil_scoped_release release;
    return http_request(req);
}

// Only a completed exchange with a 2xx status counts; a redirect such as 302 is a failure here.
bool success_status(const HttpResponse& r) { return r.ok && r.status >= 200 && r.status < 300; }

// Posts one row for one recorded entry. The type checks stand outside the try block, so a wrong
// argument raises even when no service is configured, while ordinary failures after them are
// absorbed.
void sync_to_supabase(py::handle block_hash, py::handle agent_id, py::handle entry_type, py::handle content,
                      py::handle run_id, py::handle block_class) {
    expect_str(block_hash, "block_hash");
    expect_str(agent_id, "agent_id", true);
    expect_str(entry_type, "entry_type");
    expect_dict(content, "content");
    expect_str(run_id, "run_id", true);
    expect_str(block_class, "block_class", true);
    auto svc = service();
    if (!svc) return;
    try {
        // A missing or empty agent id becomes "global". The pull uses the same rule, and the two
        // must agree or rows written without an agent would not be found again.
        py::str agent = (!agent_id.is_none() && PyUnicode_GET_LENGTH(agent_id.ptr()) > 0)
                            ? py::reinterpret_borrow<py::str>(agent_id)
                            : py::str("global");
        bool has_class = !block_class.is_none() && PyUnicode_GET_LENGTH(block_class.ptr()) > 0;
        bool has_run = !run_id.is_none() && PyUnicode_GET_LENGTH(run_id.ptr()) > 0;
        // The pull filters on the block: and agent: tags, so their spelling must stay the same on
        // both sides. A refutation without agent or class gets three tags: refutation,
        // block:<hash> and agent:global.
        py::list tags;
        tags.append(entry_type);
        tags.append(to_text("block:" + utf8(block_hash)));
        tags.append(to_text("agent:" + utf8(agent)));
        if (has_class) tags.append(to_text("class:" + utf8(block_class)));
        py::dict prov;
        prov["block_hash"] = block_hash;
        prov["agent_id"] = agent;
        prov["entry_type"] = entry_type;
        // An absent run id or class is sent as empty text, so both keys are present in each row's
        // provenance.
        prov["run_id"] = has_run ? py::reinterpret_borrow<py::object>(run_id) : py::str("");
        prov["block_class"] = has_class ? py::reinterpret_borrow<py::object>(block_class) : py::str("");
        prov["content"] = content;
        py::dict row;
        row["text"] = to_text(format_entry_text(entry_type, content));
        row["source"] = "orvane_memory";
        row["tags"] = tags;
        row["added_by"] = agent;
        row["provenance"] = prov;
        HttpRequest req;
        req.method = "POST";
        req.url = svc->url + "/rest/v1/knowledge_entries";
        req.headers = auth_headers(*svc);
        req.headers.emplace_back("Content-Type", "application/json");
        // Asks the service not to send the inserted row back, since the answer is not used.
        req.headers.emplace_back("Prefer", "return=minimal");
        req.body = json_line_text(row);
        req.connect_timeout_sec = kTimeoutSec;
        req.read_timeout_sec = kTimeoutSec;
        req.total_timeout_sec = kTimeoutSec;
        // The token goes into header lines, so a line break in it could add headers of its own.
        // The row is then dropped without an error.
        if (!sendable(req.url) || !sendable(svc->token)) return;
        // The response is ignored, so a rejected row is neither retried nor reported.
        send(req);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception. They are passed on, so a
        // user can still stop the program during a sync.
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::exception&) {
    }
}

// Returns the list of rows, or None when pulling is off, no service is set, the request fails or
// the answer is not a list. An empty list therefore means that the service answered and had no
// matching rows.
py::object pull_from_supabase(py::handle block_hash, py::handle agent_id) {
    expect_str(block_hash, "block_hash");
    expect_str(agent_id, "agent_id", true);
    // Pulling has its own switch, which the push does not consult. Any non-empty value turns it
    // on, even "0".
    if (env_text("ORVANE_MEMORY_SYNC").empty()) return py::none();
    auto svc = service();
    if (!svc) return py::none();
    try {
        std::string agent = (!agent_id.is_none() && PyUnicode_GET_LENGTH(agent_id.ptr()) > 0) ? utf8(agent_id)
                                                                                             : std::string("global");
        // With no characters exempted, a comma, brace or ampersand in the agent id or hash is
        // escaped and cannot change the tag filter or the query around it.
        std::string enc_agent = url_quote(agent, "");
        std::string enc_hash = url_quote(utf8(block_hash), "");
        HttpRequest req;
        req.method = "GET";
        // The cs operator asks for rows whose tags contain both values, so rows of other agents
        // for the same block are left out. The newest 50 rows come back, latest first.
        req.url = svc->url + "/rest/v1/knowledge_entries?source=eq.orvane_memory&tags=cs.{block:" + enc_hash +
                  ",agent:" + enc_agent + "}&select=text,provenance,added_at&order=added_at.desc&limit=50";
        req.headers = auth_headers(*svc);
        req.connect_timeout_sec = kTimeoutSec;
        req.read_timeout_sec = kTimeoutSec;
        req.total_timeout_sec = kTimeoutSec;
        if (!sendable(req.url) || !sendable(svc->token)) return py::none();
        HttpResponse res = send(req);
        if (!success_status(res)) return py::none();
        // Malformed JSON raises a ValueError in the host, which the handler below turns into None.
        py::object doc = once_attr(g_loads, "json", "loads")(py::bytes(res.body));
        if (PyList_Check(doc.ptr())) return py::list(doc);
        return py::none();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    } catch (std::exception&) {
        return py::none();
    }
}

}  // namespace

void register_remote(py::module_& m) {
    static Signature text_sig("_format_entry_text", {arg("entry_type"), arg("content")});
    m.def("_format_entry_text", [](py::args a, py::kwargs k) {
        Bound b(text_sig, a, k);
        return to_text(format_entry_text(b["entry_type"], b["content"]));
    });
    // The two None defaults let a caller such as push in recording.cpp leave out the run id and
    // the block class.
    static Signature sync_sig("_sync_to_supabase", {arg("block_hash"), arg("agent_id"), arg("entry_type"),
                                                    arg("content"), arg("run_id", py::none()),
                                                    arg("block_class", py::none())});
    m.def("_sync_to_supabase", [](py::args a, py::kwargs k) {
        Bound b(sync_sig, a, k);
        sync_to_supabase(b["block_hash"], b["agent_id"], b["entry_type"], b["content"], b["run_id"],
                         b["block_class"]);
    });
    static Signature pull_sig("_pull_from_supabase", {arg("block_hash"), arg("agent_id")});
    m.def("_pull_from_supabase", [](py::args a, py::kwargs k) {
        Bound b(pull_sig, a, k);
        return pull_from_supabase(b["block_hash"], b["agent_id"]);
    });
}

}  // namespace orvane::lesson
