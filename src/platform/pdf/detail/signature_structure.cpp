/*
 * Finds a PDF's signatures and judges what each incremental revision changed.
 * ReadSignatureStructure opens the whole file once to walk the form fields, collecting each
 * signature's name and /V entries. It also checks each /ByteRange against the bytes and reads the
 * /DSS. It then cuts the file after every %%EOF that follows a startxref, opens each prefix as its
 * own revision, and compares each revision with the one before through their cross-reference
 * tables. Every object placed anew is classed by the roles ReadRoles finds in the newer revision,
 * and the most severe class is kept. One TDecodeBudget is shared by every open.
 */
#include "platform/pdf/detail/signature_structure.h"

#include "platform/pdf/detail/decode_limits.h"
#include "platform/pdf/detail/document_impl.h"
#include "platform/pdf/pdf_error.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <set>
#include <utility>

namespace scrivana::pdf::detail {

namespace {

// PDF white space, NUL included.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// A qpdf error raised while reading goes to budget.ThrowIfExceeded before anything else. A
// password error or any encryption becomes Protected, and a missing catalog becomes Damaged.
// CheckStructure applies the document limits before the QPDF is handed out.
std::unique_ptr<QPDF> Open(std::string_view bytes, TDecodeBudget& budget) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  // What the cross-references do not describe is not what a signer saw: no rebuilding.
  pdf->setAttemptRecovery(false);
  GuardQpdf(budget, "reading", [&] {
    try {
      pdf->processMemoryFile("document", bytes.data(), bytes.size(), "");
    } catch (const QPDFExc& error) {
      budget.ThrowIfExceeded();
      if (error.getErrorCode() == qpdf_e_password)
        throw EPdfError(TPdfErrorKind::Protected, "the document is protected by a password");
      throw;
    }
    if (pdf->isEncrypted())
      throw EPdfError(TPdfErrorKind::Protected, "the document is encrypted");
    if (!pdf->getRoot().isDictionary())
      throw EPdfError(TPdfErrorKind::Damaged, "damaged PDF: no document catalog");
    CheckStructure(*pdf, budget);
  });
  return pdf;
}

// What one revision holds that decides how a change to an object counts.
struct TRevisionRoles {
  QPDFObjGen Root;
  // Left default-constructed when /AcroForm is direct or absent.
  QPDFObjGen AcroForm;
  std::set<QPDFObjGen> Pages;
  std::set<QPDFObjGen> AnnotArrays;    // indirect /Annots arrays of pages
  std::set<QPDFObjGen> FieldArrays;    // indirect /Fields and /Kids arrays
  std::set<QPDFObjGen> SignatureParts; // signature fields and widgets, their values, appearances
  std::set<QPDFObjGen> FormParts;      // other fields and annotations, their appearances
  std::set<QPDFObjGen> Dss;            // the /DSS and everything it holds
};

// Adds every indirect object reachable from start to into, not passing keys that lead back up
// the document (/Parent, /P) nor into pages, until into holds limit objects. What into holds
// already is not walked again: shared resources cost once.
void Reach(QPDFObjectHandle start, std::set<QPDFObjGen>& into, std::size_t limit) {
  // Depth-first with an explicit stack; once into reaches limit, the walk stops and the rest is
  // left out without an error.
  std::vector<QPDFObjectHandle> pending{start};
  while (!pending.empty() && into.size() < limit) {
    QPDFObjectHandle object = pending.back();
    pending.pop_back();
    // Direct objects are not recorded, only walked through; an indirect one already in into is
    // skipped, which also ends cycles.
    if (object.isIndirect() && !into.insert(object.getObjGen()).second)
      continue;
    QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
    if (dictionary.isDictionary()) {
      // A page reached here is recorded but not walked.
      if (dictionary.getKey("/Type").isNameAndEquals("/Page"))
        continue;
      for (const std::string& key : dictionary.getKeys())
        if (key != "/Parent" && key != "/P")
          pending.push_back(dictionary.getKey(key));
    } else if (object.isArray()) {
      for (int i = 0; i < object.getArrayNItems(); ++i)
        pending.push_back(object.getArrayItem(i));
    }
  }
}

std::string FieldNamePart(QPDFObjectHandle field) {
  QPDFObjectHandle name = field.getKey("/T");
  return name.isString() ? name.getUTF8Value() : std::string();
}

struct TFieldWalk {
  std::vector<TSignatureEntry>* Signatures = nullptr; // null: roles only
  TRevisionRoles* Roles = nullptr;
  std::size_t Limit = 0;
  int MaxDepth = 64;
};

// Walks the field tree depth-first, with each node carrying its dotted name and inherited /FT. A
// field's own /FT replaces the inherited type, and a non-empty /T extends the name, so parent a
// with child b gives "a.b". walk.Roles must be set. Indirect fields already seen are skipped, so
// shared or cyclic /Kids are visited once.
void WalkFields(QPDFObjectHandle fields, TFieldWalk& walk) {
  struct TNode {
    QPDFObjectHandle Field;
    std::string Name;
    std::string Type; // /FT, inherited
    int Depth;
  };
  std::vector<TNode> pending;
  auto pushKids = [&](QPDFObjectHandle kids, const std::string& name, const std::string& type,
                      int depth) {
    if (!kids.isArray())
      return;
    if (kids.isIndirect())
      walk.Roles->FieldArrays.insert(kids.getObjGen());
    // /Fields itself is depth 1, and each level of /Kids adds one.
    if (depth > walk.MaxDepth)
      throw EPdfError(TPdfErrorKind::LimitExceeded,
                      "the document's form fields are nested deeper than " +
                          std::to_string(walk.MaxDepth) + " levels (page tree depth)");
    // Pushed in reverse so that fields come out in the order of the document.
    for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
      pending.push_back({kids.getArrayItem(i), name, type, depth});
  };
  pushKids(fields, "", "", 1);
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    TNode node = std::move(pending.back());
    pending.pop_back();
    if (!node.Field.isDictionary())
      continue;
    if (node.Field.isIndirect() && !seen.insert(node.Field.getObjGen()).second)
      continue;
    std::string type = node.Type;
    if (QPDFObjectHandle ft = node.Field.getKey("/FT"); ft.isName())
      type = ft.getName();
    std::string name = node.Name;
    if (const std::string part = FieldNamePart(node.Field); !part.empty())
      name = name.empty() ? part : name + "." + part;
    const bool signature = type == "/Sig";
    // Everything a field reaches through /AP joins the same role as the field.
    std::set<QPDFObjGen>& role = signature ? walk.Roles->SignatureParts : walk.Roles->FormParts;
    if (node.Field.isIndirect())
      role.insert(node.Field.getObjGen());
    if (QPDFObjectHandle ap = node.Field.getKey("/AP"); ap.isDictionary())
      Reach(ap, role, walk.Limit);
    QPDFObjectHandle value = node.Field.getKey("/V");
    // A signature field whose /V is not a dictionary gains roles but no entry.
    if (signature && value.isDictionary()) {
      Reach(value, walk.Roles->SignatureParts, walk.Limit);
      if (walk.Signatures) {
        TSignatureEntry entry;
        entry.FieldName = name;
        entry.IsDocumentTimestamp = value.getKey("/Type").isNameAndEquals("/DocTimeStamp");
        // substr(1) drops the name's leading slash.
        if (QPDFObjectHandle subFilter = value.getKey("/SubFilter"); subFilter.isName())
          entry.SubFilter = subFilter.getName().substr(1);
        if (QPDFObjectHandle contents = value.getKey("/Contents"); contents.isString())
          entry.Contents = contents.getStringValue();
        if (QPDFObjectHandle m = value.getKey("/M"); m.isString())
          entry.M = m.getUTF8Value();
        QPDFObjectHandle range = value.getKey("/ByteRange");
        // Non-integers are skipped and at most eight items are looked at, so CheckByteRange sees
        // only the integers among those.
        if (range.isArray())
          for (int i = 0; i < range.getArrayNItems() && i < 8; ++i)
            if (range.getArrayItem(i).isInteger())
              entry.ByteRange.push_back(range.getArrayItem(i).getIntValue());
        walk.Signatures->push_back(std::move(entry));
      }
    }
    pushKids(node.Field.getKey("/Kids"), name, type, node.Depth + 1);
  }
}

// Fields are walked before pages so that SignatureParts already holds the form's signature widgets
// when each page's /Annots is scanned. An annotation not met there counts as a signature part by
// its own /FT, or by a parent already in SignatureParts.
TRevisionRoles ReadRoles(QPDF& pdf, const TPdfLimits& limits,
                         std::vector<TSignatureEntry>* signatures) {
  TRevisionRoles roles;
  QPDFObjectHandle root = pdf.getRoot();
  roles.Root = root.getObjGen();
  TFieldWalk walk{signatures, &roles, limits.MaxObjects, limits.MaxPageTreeDepth};
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (form.isIndirect())
    roles.AcroForm = form.getObjGen();
  if (form.isDictionary())
    WalkFields(form.getKey("/Fields"), walk);
  if (QPDFObjectHandle dss = root.getKey("/DSS"); dss.isDictionary())
    Reach(dss, roles.Dss, limits.MaxObjects);
  for (QPDFPageObjectHelper& helper : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle page = helper.getObjectHandle();
    roles.Pages.insert(page.getObjGen());
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
      continue;
    if (annots.isIndirect())
      roles.AnnotArrays.insert(annots.getObjGen());
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle annot = annots.getArrayItem(i);
      // Direct annotations have no object of their own to class and are passed over.
      if (!annot.isIndirect() || roles.SignatureParts.count(annot.getObjGen()))
        continue;
      // A widget of a signature field reached through the page rather than the form.
      QPDFObjectHandle parent = annot.getKey("/Parent");
      const bool signature =
          annot.getKey("/FT").isNameAndEquals("/Sig") ||
          (parent.isDictionary() && roles.SignatureParts.count(parent.getObjGen()));
      std::set<QPDFObjGen>& role = signature ? roles.SignatureParts : roles.FormParts;
      role.insert(annot.getObjGen());
      if (QPDFObjectHandle ap = annot.getKey("/AP"); ap.isDictionary())
        Reach(ap, role, limits.MaxObjects);
    }
  }
  return roles;
}

struct TSerial {
  std::string Text;
  std::string Data;
};

// A stream compares by its dictionary's text and its raw, still encoded data, so the same content
// encoded anew counts as a change.
TSerial Serialise(QPDFObjectHandle object) {
  if (!object.isStream())
    return {object.unparse(), {}};
  std::shared_ptr<Buffer> data = object.getRawStreamData();
  return {object.getDict().unparse(),
          std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())};
}

bool Same(QPDFObjectHandle a, QPDFObjectHandle b) {
  const TSerial x = Serialise(a);
  const TSerial y = Serialise(b);
  return x.Text == y.Text && x.Data == y.Data;
}

// The keys whose values differ between two dictionaries.
std::set<std::string> ChangedKeys(QPDFObjectHandle now, QPDFObjectHandle before) {
  std::set<std::string> keys;
  // Either side not being a dictionary, as when before is null for a new object, yields "*", which
  // no allowed list holds.
  if (!now.isDictionary() || !before.isDictionary())
    return {"*"};
  for (const std::string& key : now.getKeys())
    if (now.getKey(key).unparse() != before.getKey(key).unparse())
      keys.insert(key);
  for (const std::string& key : before.getKeys())
    if (!now.hasKey(key))
      keys.insert(key);
  return keys;
}

// An empty changed set passes any list.
bool OnlyKeys(const std::set<std::string>& changed, std::initializer_list<const char*> allowed) {
  return std::all_of(changed.begin(), changed.end(), [&](const std::string& key) {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const char* name) { return key == name; });
  });
}

// How an array of references (annotations, fields) changed: elements only added, all of them
// signature parts, counts as signatures; anything else as form fields or annotations.
TPdfChange ArrayChange(QPDFObjectHandle now, QPDFObjectHandle before, const TRevisionRoles& roles) {
  // Before [5 0 R, 7 0 R] and now [5 0 R, 7 0 R, 9 0 R], with 9 a signature widget, give
  // Signatures. Dropping 7 leaves kept at 1 of 2 and gives Form, as does adding any element that
  // is not a signature part.
  std::set<QPDFObjGen> old;
  if (before.isArray())
    for (int i = 0; i < before.getArrayNItems(); ++i)
      old.insert(before.getArrayItem(i).getObjGen());
  std::size_t kept = 0;
  if (now.isArray())
    for (int i = 0; i < now.getArrayNItems(); ++i) {
      const QPDFObjGen og = now.getArrayItem(i).getObjGen();
      if (old.count(og)) {
        ++kept;
        continue;
      }
      if (!roles.SignatureParts.count(og))
        return TPdfChange::FormFieldsOrAnnotations;
    }
  return kept == old.size() ? TPdfChange::SignaturesOrValidationData
                            : TPdfChange::FormFieldsOrAnnotations;
}

// Roles are tried from the most specific: DSS and signature parts, signature dictionaries by
// /Type, the catalog, the form dictionary, pages, annotation and field arrays, then other form
// parts; an object in none of them is Other. On the catalog, only /DSS and /Extensions may change
// for Signatures; a changed direct /AcroForm is judged by its /Fields array.
TPdfChange Classify(QPDFObjGen og, QPDFObjectHandle now, QPDFObjectHandle before,
                    const TRevisionRoles& roles) {
  constexpr TPdfChange Signatures = TPdfChange::SignaturesOrValidationData;
  constexpr TPdfChange Form = TPdfChange::FormFieldsOrAnnotations;
  if (roles.Dss.count(og) || roles.SignatureParts.count(og))
    return Signatures;
  QPDFObjectHandle dictionary = now.isStream() ? now.getDict() : now;
  if (dictionary.isDictionary() && (dictionary.getKey("/Type").isNameAndEquals("/Sig") ||
                                    dictionary.getKey("/Type").isNameAndEquals("/DocTimeStamp")))
    return Signatures;
  // before is null when the object did not exist in the older revision.
  const bool isNew = before.isNull();
  if (og == roles.Root) {
    const std::set<std::string> keys = ChangedKeys(now, before);
    if (OnlyKeys(keys, {"/DSS", "/Extensions"}))
      return Signatures;
    if (OnlyKeys(keys, {"/DSS", "/Extensions", "/AcroForm"})) {
      QPDFObjectHandle form = now.getKey("/AcroForm");
      if (form.isIndirect())
        return Signatures; // the form dictionary itself is judged on its own
      QPDFObjectHandle old = before.getKey("/AcroForm");
      const std::set<std::string> formKeys = ChangedKeys(form, old);
      if (OnlyKeys(formKeys, {"/Fields", "/SigFlags", "/DR", "/DA"}))
        return ArrayChange(form.getKey("/Fields"), old.getKey("/Fields"), roles);
      return Form;
    }
    return TPdfChange::Other;
  }
  if (og == roles.AcroForm) {
    if (isNew)
      return Form;
    const std::set<std::string> keys = ChangedKeys(now, before);
    if (OnlyKeys(keys, {"/Fields", "/SigFlags", "/DR", "/DA"}))
      return ArrayChange(now.getKey("/Fields"), before.getKey("/Fields"), roles);
    return Form;
  }
  // A page may only change its /Annots; any other key, or a new page, is Other.
  if (roles.Pages.count(og)) {
    if (isNew)
      return TPdfChange::Other;
    const std::set<std::string> keys = ChangedKeys(now, before);
    if (!OnlyKeys(keys, {"/Annots"}))
      return TPdfChange::Other;
    if (now.getKey("/Annots").isIndirect())
      return Signatures; // the array itself is judged on its own
    return ArrayChange(now.getKey("/Annots"), before.getKey("/Annots"), roles);
  }
  if (roles.AnnotArrays.count(og) || roles.FieldArrays.count(og))
    return isNew ? Form : ArrayChange(now, before, roles);
  if (roles.FormParts.count(og))
    return Form;
  return TPdfChange::Other;
}

using TXRef = std::map<QPDFObjGen, QPDFXRefEntry>;

// Whether the object stands where it stood: the same offset of the bytes both revisions share,
// or the same place in an object stream that itself stands where it stood.
bool SamePlace(const TXRef& now, const TXRef& old, QPDFObjGen og, int depth = 0) {
  const auto a = now.find(og);
  const auto b = old.find(og);
  if (a == now.end() || b == old.end() || a->second.getType() != b->second.getType())
    return false;
  if (a->second.getType() == 1)
    return a->second.getOffset() == b->second.getOffset();
  if (a->second.getType() != 2 || depth > 0)
    return false;
  return a->second.getObjStreamNumber() == b->second.getObjStreamNumber() &&
         a->second.getObjStreamIndex() == b->second.getObjStreamIndex() &&
         SamePlace(now, old, QPDFObjGen(a->second.getObjStreamNumber(), 0), depth + 1);
}

// Compares the revision pdf with before, the revision it updates. Only the objects the update
// placed anew are read: the bytes of the revision before are a prefix of this one's.
void CompareRevisions(QPDF& pdf, QPDF& before, const TPdfLimits& limits, TPdfRevision& revision) {
  // Roles come from the newer revision, so objects it adds to the form or /DSS are already known
  // when classed.
  const TRevisionRoles roles = ReadRoles(pdf, limits, nullptr);
  const TXRef now = pdf.getXRefTable();
  const TXRef old = before.getXRefTable();
  TPdfChange most = TPdfChange::None;
  for (const auto& [og, entry] : now) {
    // An unmoved entry points into the bytes both revisions share and is not read at all.
    if (SamePlace(now, old, og))
      continue;
    QPDFObjectHandle object = pdf.getObjectByObjGen(og);
    QPDFObjectHandle previous = QPDFObjectHandle::newNull();
    if (old.count(og)) {
      previous = before.getObjectByObjGen(og);
      // An object rewritten with identical text and data counts as no change.
      if (Same(object, previous))
        continue;
      ++revision.ObjectsChanged;
    } else {
      ++revision.ObjectsAdded;
    }
    // std::max keeps the most severe class by TPdfChange's order.
    most = std::max(most, Classify(og, object, previous, roles));
  }
  // Any object dropped from the table makes the revision Other.
  for (const auto& [og, entry] : old)
    if (!now.count(og)) {
      ++revision.ObjectsRemoved;
      most = TPdfChange::Other;
    }
  revision.Changes = most;
}

// Counts the /OCSPs and /CRLs arrays and keeps the decoded bytes of each certificate stream. It
// lists the /VRI keys without their slash, upper-cased so that keys differing only in letter case
// compare equal.
void ReadSecurityStore(QPDF& pdf, TSignatureStructure& structure) {
  QPDFObjectHandle dss = pdf.getRoot().getKey("/DSS");
  if (!dss.isDictionary())
    return;
  TPdfSecurityStore& store = structure.SecurityStore;
  store.Present = true;
  auto count = [&](const char* key) {
    QPDFObjectHandle array = dss.getKey(key);
    return array.isArray() ? static_cast<std::size_t>(array.getArrayNItems()) : std::size_t(0);
  };
  store.Ocsps = count("/OCSPs");
  store.Crls = count("/CRLs");
  if (QPDFObjectHandle certs = dss.getKey("/Certs"); certs.isArray())
    for (int i = 0; i < certs.getArrayNItems(); ++i) {
      QPDFObjectHandle cert = certs.getArrayItem(i);
      if (!cert.isStream())
        continue;
      ++store.Certificates;
      std::shared_ptr<Buffer> data = cert.getStreamData(qpdf_dl_generalized);
      structure.StoreCertificates.emplace_back(reinterpret_cast<const char*>(data->getBuffer()),
                                               data->getSize());
    }
  if (QPDFObjectHandle vri = dss.getKey("/VRI"); vri.isDictionary())
    for (const std::string& key : vri.getKeys()) {
      ++store.VriEntries;
      std::string name = key.substr(1);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      structure.VriKeys.push_back(std::move(name));
    }
}

// A file of 1000 bytes with [0 100 300 700] signs bytes 0 to 99 and 300 to 999. Bytes 100 to 299
// must be '<', then hex digits and blanks, then '>'. The second range need not reach the end of
// the file, so a signature of an earlier revision covers that revision only.
bool CheckByteRange(const TSignatureEntry& entry, std::string_view bytes) {
  const std::vector<long long>& r = entry.ByteRange;
  if (r.size() != 4 || r[0] != 0 || r[1] < 0 || r[2] < r[1] || r[3] < 0)
    return false;
  const auto size = static_cast<long long>(bytes.size());
  // size - r[2] is compared rather than r[2] + r[3], which could overflow.
  if (r[2] > size || r[3] > size - r[2])
    return false;
  // The gap is the /Contents hex string, delimiters included, and nothing else.
  const long long gapStart = r[1];
  const long long gapEnd = r[2];
  if (gapEnd - gapStart < 2 || bytes[gapStart] != '<' || bytes[gapEnd - 1] != '>')
    return false;
  const std::string_view hex = bytes.substr(gapStart + 1, gapEnd - gapStart - 2);
  const bool allHex = std::all_of(hex.begin(), hex.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || IsBlank(c);
  });
  // The hex digits must number twice the bytes of /Contents as read, each byte being two digits.
  return allHex && std::count_if(hex.begin(), hex.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c));
                   }) == static_cast<long long>(entry.Contents.size() * 2);
}

} // namespace

// Gives the offset just past each %%EOF that ends a startxref section, counting one following CR,
// LF or CRLF. For example, "startxref\n1234\n%%EOF\r\n" at the start of the bytes gives 22. A
// %%EOF without startxref and digits before it is passed over.
std::vector<std::size_t> RevisionEnds(std::string_view bytes) {
  std::vector<std::size_t> ends;
  constexpr std::string_view Marker = "%%EOF";
  for (std::size_t at = bytes.find(Marker); at != std::string_view::npos;
       at = bytes.find(Marker, at + Marker.size())) {
    // Backwards: blanks, the offset's digits, blanks, "startxref".
    std::size_t back = at;
    while (back > 0 && IsBlank(bytes[back - 1]))
      --back;
    const std::size_t digitsEnd = back;
    while (back > 0 && std::isdigit(static_cast<unsigned char>(bytes[back - 1])))
      --back;
    if (back == digitsEnd)
      continue;
    while (back > 0 && IsBlank(bytes[back - 1]))
      --back;
    constexpr std::string_view Keyword = "startxref";
    if (back < Keyword.size() || bytes.substr(back - Keyword.size(), Keyword.size()) != Keyword)
      continue;
    std::size_t end = at + Marker.size();
    if (end < bytes.size() && bytes[end] == '\r')
      ++end;
    if (end < bytes.size() && bytes[end] == '\n')
      ++end;
    ends.push_back(end);
  }
  return ends;
}

TSignatureStructure ReadSignatureStructure(std::string_view bytes, const TPdfLimits& limits) {
  InstallLimitedDecoders();
  TDecodeBudget budget(limits);
  TSignatureStructure structure;
  // whole is read for the signatures here and reused, moved, as the last revision, so only earlier
  // revisions are opened again.
  std::unique_ptr<QPDF> whole = Open(bytes, budget);
  GuardQpdf(budget, "reading the signatures", [&] {
    ReadRoles(*whole, limits, &structure.Signatures);
    ReadSecurityStore(*whole, structure);
  });
  // Checked against the whole file, whichever revision the signature belongs to.
  for (TSignatureEntry& entry : structure.Signatures)
    entry.ByteRangeValid = CheckByteRange(entry, bytes);

  std::vector<std::size_t> ends = RevisionEnds(bytes);
  if (ends.size() > limits.MaxRevisions)
    throw EPdfError(TPdfErrorKind::LimitExceeded,
                    "the document is too large to read: it has more than " +
                        std::to_string(limits.MaxRevisions) + " revisions (revisions)");
  // Bytes after the last %%EOF belong to the last revision.
  if (ends.empty())
    ends.push_back(bytes.size());
  else
    ends.back() = std::max(ends.back(), bytes.size());
  std::unique_ptr<QPDF> previous;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    TPdfRevision revision;
    revision.Number = static_cast<int>(i + 1);
    revision.Length = ends[i];
    std::unique_ptr<QPDF> current;
    if (i + 1 == ends.size()) {
      current = std::move(whole);
    } else {
      // A prefix that throws an EPdfError other than LimitExceeded leaves current null, so both it
      // and the revision after it are marked Other.
      try {
        current = Open(bytes.substr(0, ends[i]), budget);
      } catch (const EPdfError& error) {
        if (error.Kind() == TPdfErrorKind::LimitExceeded)
          throw;
      }
    }
    // The first revision has nothing before it to compare with.
    if (i > 0) {
      if (current && previous)
        GuardQpdf(budget, "comparing revisions",
                  [&] { CompareRevisions(*current, *previous, limits, revision); });
      else
        revision.Changes = TPdfChange::Other;
    }
    structure.Revisions.push_back(revision);
    previous = std::move(current);
  }
  return structure;
}

} // namespace scrivana::pdf::detail
