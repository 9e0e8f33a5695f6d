// The DAT header parser: the global header block and the channel header blocks.
#ifndef VEKORV_DATFILE_HEADER_PARSER_H_
#define VEKORV_DATFILE_HEADER_PARSER_H_

#include <string>

#include "datfile/header_text.h"

namespace ZelFile {

class TOZELMatrix;

// Reads the first line's tags and the global header into the matrix, deciding on the way
// whether the text is in the OEM code page (and then converting it and starting again from
// the first line). True, or throws Exception at the first offending line.
bool ReadGlobalHeader(TOZELMatrix& matrix, TOHeaderText& text);
// Reads every channel block after the global header and hands each completed one to the
// matrix's channel set. A block cut off by the end of the text is dropped. True, or throws.
bool ReadChannelHeaders(TOZELMatrix& matrix, TOHeaderText& text);

// The English word that the comparisons expect for a German header word; the word itself when
// the table has none. Looked up without regard to case.
const std::string& TranslateKeyword(const std::string& word);

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_HEADER_PARSER_H_
