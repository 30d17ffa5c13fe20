// The gradient pass, and the small PDF reader and rebuilder that every pass over the finished file
// shares. The reader knows only the forms our writer produces (see pdf_writer.h): a classic
// cross-reference table, objects 1..n, one content stream per page, inline resources.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/render/vellum/page.h"
#include "backend/render/vellum/sentinel.h"
#include "base/error.h"

namespace kivo::vellum {

inline const Error errNoXrefTable{"gradient: no xref table"};
inline const Error errXrefTableEndsEarly{"gradient: xref table ends early"};
inline const Error errMalformedObject{"gradient: malformed object"};
// The table names objects, or counts entries, that a file of its size cannot hold.
inline const Error errXrefOutOfRange{"gradient: xref names more objects than the file can hold"};
inline const Error errNoPageObject{"gradient: no page object"};
inline const Error errObjectHasNoStream{"gradient: object has no stream"};
inline const Error errNoInlineResources{"gradient: no inline /Resources dictionary"};
inline const Error errSentinelFillNotFound{"gradient: sentinel fill not found"};
// A page carries more sentinel fills than the drawing reported boxes: patching them in order
// would put a record's colour or pattern on another box's fill.
inline const Error errSentinelCountMismatch{"gradient: sentinel fills do not match the records"};

// Object number -> byte offset of its "n 0 obj" header.
using xrefMap = std::map<int, std::size_t>;

// Adds one axial-shading pattern per record to the page and selects it after each gradient
// sentinel fill, in order. No records: the file comes back unchanged.
Result<std::string> injectGradients(std::string_view file, std::span<gradient> records, std::size_t pageIndex,
                                    const rgbBytes& sentinel);
// The content stream with the records numbered from firstNew and each one's pattern selected at
// its sentinel fill, in order; more sentinel fills than records is an error.
Result<std::string> patchGradients(std::string content, std::span<gradient> records, int firstNew,
                                   const rgbBytes& sentinel);
// Inserts the pattern selection after the first sentinel fill at or after start; sets rec.from.
Result<std::string> swapSentinelForPattern(std::string_view content, std::size_t start, gradient& rec,
                                           const rgbBytes& sentinel);

// The number of fills in the colour in the content stream, at or after from.
std::size_t countSentinelFills(std::string_view content, const rgbBytes& colour, std::size_t from = 0);

// ---- the reader ----
// The table the last "startxref" points at; without a usable one, the first "xref" in the file.
// Every object number it gives is at most maxObjectNumber(file).
Result<xrefMap> parseXrefOffsets(std::string_view file);
// The highest object number a file of this size can hold: every number up to the highest is an
// object or a free entry of the table, and either takes more than ten bytes.
long long maxObjectNumber(std::string_view file);
// The bytes between "obj" and "endobj" of the object at offset.
Result<std::string_view> objectBody(std::string_view file, std::size_t offset);
// The objects of one file as its table places them. A pass reads many objects; the positions of
// every "obj" and "endobj" are found once, so each read is a search in them instead of a scan of
// the file, and a body is handed to one object only: an object whose "endobj" another object's
// body ends at (entries sharing an offset, or headers with no "endobj" of their own) is
// malformed. So the bodies a pass reads never add up to more than the file.
class objectReader {
 public:
  objectReader(std::string_view file, const xrefMap& map);
  // The body of object n, or errMalformedObject (wrapped with details) as objectBody gives it.
  Result<std::string_view> body(int n);

 private:
  std::string_view file_;
  const xrefMap& map_;
  std::vector<std::size_t> objs_, ends_;  // positions of "obj" (also inside "endobj") and "endobj"
  std::map<std::size_t, int> owner_;      // "endobj" position -> the object whose body ends there
};
std::vector<int> pageObjectNumbers(std::string_view file, const xrefMap& map);
Result<int> pageContentObject(std::string_view file, const xrefMap& map, std::size_t pageIndex);
// The object holding the page's resource dictionary: the page itself when it is inline.
Result<int> resourceObject(std::string_view file, const xrefMap& map, std::size_t pageIndex);
// The largest content stream the passes inflate: a page of a quotation draws some tens of
// kilobytes, and a stream that inflates past this is not one the engine wrote.
inline constexpr std::size_t maxContentStream = 16u << 20;
// Inflated streams stop at maxContentStream ("gradient: read content stream: flate: ...").
Result<std::string> decodeStream(std::string_view body);
// The "/Info n g R" entry of the trailer that follows the table, or empty.
std::string trailerInfo(std::string_view file);

// ---- the rebuilder ----
std::string reencodeStream(std::string_view data);
// The same, given flateEncode's result for the data.
std::string reencodedStream(std::string_view data, const Result<std::string>& packed);
Result<std::string> resourcesWithPattern(std::string_view file, std::size_t offset, std::span<const gradient> records);
// The body of object objNum, which holds a resource dictionary, with the records' patterns named.
Result<std::string> resourcesBodyWithPattern(std::string_view body, int objNum, std::span<const gradient> records);
std::string patternObject(const gradient& rec);
std::string num(double v);
std::string f4(double v);
// Writes the file anew: the content object gets newContent, records become pattern objects from
// firstNew on and are named in the page's resources.
Result<std::string> rebuildPDF(std::string_view file, const xrefMap& map, std::size_t pageIndex, int contentObj,
                               std::string_view newContent, int firstNew, std::span<const gradient> records);
// "%PDF-1.4", objects 1..n from bodies[1..n] (bodies[0] is unused; an absent body is listed as a
// free entry), the table and the trailer with the given "/Info n g R" entry when not empty.
std::string writePDF(std::span<const std::optional<std::string_view>> bodies, std::string_view info);

}  // namespace kivo::vellum
