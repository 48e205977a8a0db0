// PDF, read with qpdf from memory: the actions of link (and other) annotations,
// of the pages and the document (its open action, its outline), and the
// addresses in the pages' text where the content streams give it as strings.
//
// qpdf decodes a stream whole when asked for it, so every stream this reader
// looks into is piped through a sink that stops at a budget; and because qpdf
// decodes an object stream whole when it first reads an object inside, each
// object stream is measured through that same sink before any object is read.
// Warnings are silenced twice (suppressed, and a logger that discards): nothing
// here writes to the standard streams.
//
// Written in C++17 (see pdf_p.hpp).
#include "quenbase/carried/pdf_p.hpp"

#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/pdf_text_p.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenbase::carried {

namespace {

using State = Content::State;

// The most passwords tried (each try opens the file again).
constexpr std::size_t MAX_PASSWORDS = 32;
// The most pages, annotations, outline items and actions looked at.
constexpr std::size_t MAX_PAGES = 2000;
constexpr std::size_t MAX_PAGE_TREE_NODES = 100000;
constexpr std::size_t MAX_ANNOTATIONS = 4096;
constexpr std::size_t MAX_OUTLINE_ITEMS = 4096;
constexpr std::size_t MAX_ACTIONS = 8192;
// The most bytes decoded from the object streams, and from the pages' content streams.
constexpr std::size_t MAX_OBJECT_STREAM_BYTES = 64u << 20;
constexpr std::size_t MAX_CONTENT_BYTES = 32u << 20;
// The most bytes decoded from the cross-reference streams, and the most
// cross-reference sections followed.
constexpr std::size_t MAX_XREF_STREAM_BYTES = 32u << 20;
constexpr std::size_t MAX_XREF_SECTIONS = 64;
// How far from its end a file's startxref is looked for.
constexpr std::size_t STARTXREF_WINDOW = 4096;

struct BudgetSpent : std::runtime_error {
  BudgetSpent() : std::runtime_error("budget spent") {}
};

// A pipeline that keeps what it is given (or counts it only) until a budget is
// spent, then stops the decoding by throwing.
class BoundedSink : public Pipeline {
 public:
  BoundedSink(std::string* keep, std::size_t& budget) : Pipeline("bounded sink", nullptr), keep_(keep), budget_(budget) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > budget_) {
      budget_ = 0;
      spent_ = true;
      throw BudgetSpent();
    }
    budget_ -= len;
    if (keep_ != nullptr) keep_->append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool spent() const { return spent_; }

 private:
  std::string* keep_;
  std::size_t& budget_;
  bool spent_ = false;
};

// Decodes a stream (the general filters only: no image codec meets the bytes)
// into `out` within `budget`; false when the budget ran out.
bool decode_stream(QPDFObjectHandle stream, std::string* out, std::size_t& budget) {
  BoundedSink sink(out, budget);
  try {
    stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
  } catch (const BudgetSpent&) {
  }
  return !sink.spent();
}

std::shared_ptr<QPDFLogger> silent_logger() {
  auto logger = QPDFLogger::create();
  auto discard = std::make_shared<Pl_Discard>();
  logger->setInfo(discard);
  logger->setWarn(discard);
  logger->setError(discard);
  logger->setSave(discard, false);
  return logger;
}

bool looks_like_url(std::string_view s) {
  const std::size_t scheme = s.find("://");
  if (scheme != std::string_view::npos && scheme > 0) {
    for (std::size_t i = 0; i < scheme; ++i) {
      const char c = s[i];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return false;
    }
    return true;
  }
  return s.size() > 4 && (s.substr(0, 4) == "www." || s.substr(0, 4) == "WWW.");
}

std::string string_of(QPDFObjectHandle object) {
  if (object.isString()) return object.getUTF8Value();
  return {};
}

// qpdf decodes a file's cross-reference streams whole as it opens it, before
// anything here could bound them. So, before qpdf opens a file, the sections
// that it will read are found as qpdf finds them (from startxref at the end,
// then each section's /Prev and /XRefStm), and each cross-reference stream
// among them is decoded, with its own filters, through the bounded sink. False
// when one of them decodes to more than the budget (or there are more of them,
// or more of their raw bytes, than are checked). A section that cannot be
// found or parsed here is passed over: qpdf then finds it damaged as well and
// rebuilds the table by scanning the objects, which decodes no stream.
bool cross_reference_within_budget(std::string_view bytes) {
  const std::size_t tail = std::min(bytes.size(), STARTXREF_WINDOW);
  const std::size_t mark = bytes.rfind("startxref", bytes.size());
  if (mark == std::string_view::npos || mark < bytes.size() - tail) return true;

  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
  auto input = std::make_shared<BufferInputSource>("attachment", &buffer);
  QPDF scratch;
  scratch.setLogger(silent_logger());
  scratch.setSuppressWarnings(true);
  scratch.emptyPDF();

  const auto integer_at = [&](qpdf_offset_t at) -> std::optional<qpdf_offset_t> {
    input->seek(at, SEEK_SET);
    QPDFTokenizer tokenizer;
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "startxref", true);
    if (!token.isInteger() || token.getValue().size() > 18) return std::nullopt;
    const long long value = std::stoll(token.getValue());
    if (value < 0 || static_cast<unsigned long long>(value) >= bytes.size()) return std::nullopt;
    return static_cast<qpdf_offset_t>(value);
  };
  const auto read_dictionary = [&](QPDFTokenizer& tokenizer) {
    bool empty = false;
    return QPDFObjectHandle::parse(input, "cross-reference", tokenizer, empty, nullptr, &scratch);
  };

  std::deque<qpdf_offset_t> todo;
  if (const auto first = integer_at(static_cast<qpdf_offset_t>(mark + 9))) todo.push_back(*first);
  std::set<qpdf_offset_t> seen;
  std::size_t budget = MAX_XREF_STREAM_BYTES;
  std::size_t raw_budget = MAX_XREF_STREAM_BYTES;
  while (!todo.empty()) {
    const qpdf_offset_t at = todo.front();
    todo.pop_front();
    if (seen.count(at) != 0) continue;
    // More sections than are checked here would be read by qpdf unchecked.
    if (seen.size() == MAX_XREF_SECTIONS) return false;
    seen.insert(at);
    try {
      input->seek(at, SEEK_SET);
      QPDFTokenizer tokenizer;
      const QPDFTokenizer::Token first = tokenizer.readToken(input, "xref", true);
      QPDFObjectHandle dictionary;
      if (first.isWord("xref")) {
        // A table: its trailer follows it.
        const std::size_t trailer = bytes.find("trailer", static_cast<std::size_t>(at));
        if (trailer == std::string_view::npos) continue;
        input->seek(static_cast<qpdf_offset_t>(trailer + 7), SEEK_SET);
        dictionary = read_dictionary(tokenizer);
        if (!dictionary.isDictionary()) continue;
        if (QPDFObjectHandle s = dictionary.getKey("/XRefStm"); s.isInteger() && s.getIntValue() >= 0)
          todo.push_back(static_cast<qpdf_offset_t>(s.getIntValue()));
      } else {
        // A stream: "N G obj", its dictionary, "stream", its data.
        if (!first.isInteger() || !tokenizer.readToken(input, "xref", true).isInteger() ||
            !tokenizer.readToken(input, "xref", true).isWord("obj"))
          continue;
        dictionary = read_dictionary(tokenizer);
        if (!dictionary.isDictionary() || !tokenizer.readToken(input, "xref", true).isWord("stream")) continue;
        // The data starts after the end of the line that "stream" ends.
        std::size_t start = static_cast<std::size_t>(input->tell());
        if (start < bytes.size() && bytes[start] == '\r') ++start;
        if (start < bytes.size() && bytes[start] == '\n') ++start;
        std::size_t length = bytes.size() - start;
        if (QPDFObjectHandle l = dictionary.getKey("/Length"); l.isInteger() && l.getIntValue() >= 0 &&
                                                              static_cast<unsigned long long>(l.getIntValue()) <= length)
          length = static_cast<std::size_t>(l.getIntValue());
        else if (const std::size_t end = bytes.find("endstream", start); end != std::string_view::npos)
          length = end - start;
        if (length > raw_budget) return false;
        raw_budget -= length;
        QPDFObjectHandle stream = scratch.newStream();
        stream.replaceStreamData(std::string(bytes.substr(start, length)), dictionary.getKey("/Filter"),
                                 dictionary.getKey("/DecodeParms"));
        if (!decode_stream(stream, nullptr, budget)) return false;
      }
      if (QPDFObjectHandle prev = dictionary.getKey("/Prev"); prev.isInteger() && prev.getIntValue() >= 0)
        todo.push_back(static_cast<qpdf_offset_t>(prev.getIntValue()));
    } catch (const std::exception&) {
      // qpdf will not read this section either.
    }
  }
  return true;
}

// The text of a content stream as content_stream_text (pdf_text_p.hpp) gives
// it, from the objects that qpdf's parser hands over.
class TextCollector : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::string text;
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      if (operands_.size() < 16) operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "Tj" || op == "'" || op == "\"") {
      if (!operands_.empty()) show(operands_.back());
      if (op != "Tj") text += '\n';
    } else if (op == "TJ") {
      if (!operands_.empty() && operands_.back().isArray()) {
        for (QPDFObjectHandle item : operands_.back().aitems()) {
          if (item.isString())
            show(item);
          else if (item.isNumber() && item.getNumericValue() <= -WORD_GAP)
            text += ' ';
        }
      }
    } else if (op == "Td" || op == "TD" || op == "T*" || op == "Tm" || op == "BT" || op == "ET") {
      text += '\n';
    }
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  void show(QPDFObjectHandle string) {
    if (!string.isString()) return;
    for (const char c : string.getStringValue()) {
      const unsigned char u = static_cast<unsigned char>(c);
      text += (u > 0x20 && u < 0x7F) ? c : ' ';
    }
  }
  std::vector<QPDFObjectHandle> operands_;
};

// The text of a content stream by qpdf's parser, for those that
// content_stream_text leaves to it.
std::string parsed_content_text(QPDF& pdf, const std::string& content) {
  TextCollector collector;
  try {
    QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&pdf, content), &collector);
  } catch (const std::exception&) {
    // A content stream that does not parse to its end keeps the text before the fault.
  }
  return std::move(collector.text);
}

class Reader {
 public:
  explicit Reader(QPDF& pdf) : pdf_(pdf) {}

  State state = State::read;
  LinkList links;

  // Reads every object stream once, within a budget, so that no later read of
  // an object inside one decodes more than that.
  bool object_streams_within_budget() {
    std::set<int> streams;
    for (const auto& [id, entry] : pdf_.getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    std::size_t budget = MAX_OBJECT_STREAM_BYTES;
    for (const int number : streams) {
      QPDFObjectHandle stream = pdf_.getObjectByID(number, 0);
      if (stream.isStream() && !decode_stream(stream, nullptr, budget)) return false;
    }
    return true;
  }

  void document() {
    QPDFObjectHandle root = pdf_.getRoot();
    if (QPDFObjectHandle open = root.getKey("/OpenAction"); open.isDictionary()) action(open);
    additional_actions(root.getKey("/AA"));
    outline(root.getKey("/Outlines"));
  }

  // The pages, walked here in their order, each node once: qpdf's own walk of
  // the page tree recurses, and a tree nested deep enough overflows the stack.
  void pages() {
    std::vector<QPDFObjectHandle> todo{pdf_.getRoot().getKey("/Pages")};
    std::set<QPDFObjGen> seen;
    std::size_t nodes = 0, pages = 0;
    std::size_t content_budget = MAX_CONTENT_BYTES;
    bool text_budget_left = true;
    while (!todo.empty() && !stopped()) {
      QPDFObjectHandle node = todo.back();
      todo.pop_back();
      if (!node.isDictionary()) continue;
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
      if (++nodes > MAX_PAGE_TREE_NODES) {
        over_limit();
        return;
      }
      if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
        // Pushed last first, so that the first is read first.
        for (int i = kids.getArrayNItems(); i-- > 0;) todo.push_back(kids.getArrayItem(i));
        continue;
      }
      if (++pages > MAX_PAGES) {
        over_limit();
        return;
      }
      additional_actions(node.getKey("/AA"));
      annotations(node.getKey("/Annots"));
      if (text_budget_left) text_budget_left = page_text(node, content_budget);
    }
  }

 private:
  bool stopped() const { return state != State::read; }
  void over_limit() {
    if (state == State::read) state = State::over_limit;
  }
  void add(std::string_view url) {
    if (!links.add(url)) over_limit();
  }

  void additional_actions(QPDFObjectHandle actions) {
    if (!actions.isDictionary()) return;
    for (const std::string& key : actions.getKeys()) action(actions.getKey(key));
  }

  void annotations(QPDFObjectHandle annots) {
    if (!annots.isArray()) return;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count && !stopped(); ++i) {
      if (++annotations_ > MAX_ANNOTATIONS) {
        over_limit();
        return;
      }
      QPDFObjectHandle annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      action(annot.getKey("/A"));
      additional_actions(annot.getKey("/AA"));
    }
  }

  // The outline, depth first in reading order, each item once.
  void outline(QPDFObjectHandle outlines) {
    if (!outlines.isDictionary()) return;
    std::vector<QPDFObjectHandle> todo{outlines.getKey("/First")};
    std::set<QPDFObjGen> seen;
    while (!todo.empty() && !stopped()) {
      QPDFObjectHandle item = todo.back();
      todo.pop_back();
      if (!item.isDictionary()) continue;
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) continue;
      if (++outline_items_ > MAX_OUTLINE_ITEMS) {
        over_limit();
        return;
      }
      action(item.getKey("/A"));
      todo.push_back(item.getKey("/Next"));
      todo.push_back(item.getKey("/First"));
    }
  }

  // An action and the actions that follow it (/Next, one or an array), each once.
  void action(QPDFObjectHandle first) {
    std::vector<QPDFObjectHandle> todo{first};
    while (!todo.empty() && !stopped()) {
      QPDFObjectHandle a = todo.back();
      todo.pop_back();
      if (!a.isDictionary()) continue;
      if (a.isIndirect() && !seen_actions_.insert(a.getObjGen()).second) continue;
      if (++actions_ > MAX_ACTIONS) {
        over_limit();
        return;
      }
      QPDFObjectHandle type = a.getKey("/S");
      const std::string name = type.isName() ? type.getName() : std::string();
      if (name == "/URI") {
        add(string_of(a.getKey("/URI")));
      } else if (name == "/Launch") {
        file_spec(a.getKey("/F"));
        for (const char* platform : {"/Win", "/Unix", "/Mac"})
          if (QPDFObjectHandle p = a.getKey(platform); p.isDictionary()) file_spec(p.getKey("/F"));
      } else if (name == "/GoToR" || name == "/GoToE" || name == "/SubmitForm" || name == "/ImportData") {
        file_spec(a.getKey("/F"));
      }
      QPDFObjectHandle next = a.getKey("/Next");
      if (next.isArray()) {
        // Pushed last first, so that the first is read first.
        for (int i = next.getArrayNItems(); i-- > 0;) {
          todo.push_back(next.getArrayItem(i));
          if (todo.size() > MAX_ACTIONS) break;
        }
      } else {
        todo.push_back(next);
      }
    }
  }

  // The file an action names (a string, or a dictionary with /FS /URL or the
  // file's names) counts when it is a web address.
  void file_spec(QPDFObjectHandle spec) {
    if (spec.isString()) {
      if (const std::string s = spec.getUTF8Value(); looks_like_url(s)) add(s);
      return;
    }
    if (!spec.isDictionary()) return;
    const bool is_url = spec.getKey("/FS").isName() && spec.getKey("/FS").getName() == "/URL";
    std::set<std::string> names;
    for (const char* key : {"/UF", "/F", "/Unix", "/DOS", "/Mac"}) {
      const std::string s = string_of(spec.getKey(key));
      if (!s.empty() && (is_url || looks_like_url(s)) && names.insert(s).second) add(s);
    }
  }

  // The addresses in a page's text: the strings that its content streams show,
  // joined as the text operators lay them out. False once the budget is spent.
  bool page_text(QPDFObjectHandle page, std::size_t& budget) {
    std::string content;
    for (QPDFObjectHandle stream : page.getPageContents()) {
      if (!stream.isStream()) continue;
      if (!decode_stream(stream, &content, budget)) {
        over_limit();
        return false;
      }
      content += '\n';
    }
    if (content.empty()) return true;
    std::optional<std::string> text = content_stream_text(content);
    if (!text) text = parsed_content_text(pdf_, content);
    for (const std::string_view url : find_urls(*text)) {
      add(url);
      if (stopped()) break;
    }
    return true;
  }

  QPDF& pdf_;
  std::set<QPDFObjGen> seen_actions_;
  std::size_t annotations_ = 0;
  std::size_t outline_items_ = 0;
  std::size_t actions_ = 0;
};

}  // namespace

std::string parsed_content_stream_text(std::string_view content) {
  QPDF pdf;
  pdf.setLogger(silent_logger());
  pdf.setSuppressWarnings(true);
  pdf.emptyPDF();
  return parsed_content_text(pdf, std::string(content));
}

Content read_pdf_document(std::string_view bytes, const std::string* passwords, std::size_t count) {
  Content content;
  // A fresh document object for every try: qpdf keeps what it read of a file.
  std::optional<std::string> used;
  std::unique_ptr<QPDF> pdf;
  const auto fresh = [] {
    auto q = std::make_unique<QPDF>();
    q->setLogger(silent_logger());
    q->setSuppressWarnings(true);
    q->setAttemptRecovery(true);
    return q;
  };
  try {
    if (!cross_reference_within_budget(bytes)) {
      content.state = State::over_limit;
      return content;
    }
    pdf = fresh();
    bool opened = false;
    try {
      pdf->processMemoryFile("attachment", bytes.data(), bytes.size(), nullptr);
      opened = true;
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() != qpdf_e_password) throw;
    }
    for (std::size_t i = 0; !opened && i < count && i < MAX_PASSWORDS; ++i) {
      pdf = fresh();
      try {
        pdf->processMemoryFile("attachment", bytes.data(), bytes.size(), passwords[i].c_str());
        opened = true;
        used = passwords[i];
      } catch (const QPDFExc& e) {
        if (e.getErrorCode() != qpdf_e_password) throw;
      }
    }
    if (!opened) {
      content.state = State::locked;
      return content;
    }
  } catch (const std::exception&) {
    content.state = State::damaged;
    return content;
  }
  content.password = used;

  Reader reader(*pdf);
  try {
    if (!reader.object_streams_within_budget()) {
      content.state = State::over_limit;
      return content;
    }
    reader.document();
    reader.pages();
  } catch (const std::exception&) {
    // What was read before the damage is kept.
    if (reader.state == State::read) reader.state = State::damaged;
  }
  content.state = reader.state;
  content.links = reader.links.take();
  return content;
}

}  // namespace quenbase::carried
