// The application model that both drivers serve: one EXPRESS schema, line by line.
#ifndef VEKORV_MODEL_MODEL_TEXT_H_
#define VEKORV_MODEL_MODEL_TEXT_H_

// The number of lines of the model text.
inline constexpr int kModelLineCount = 267;

// The lines in order, each without its line end. Leading and trailing blanks are part of a line
// (the host's model reader sees the text exactly as written here). Static storage; never null.
extern const char* const kModelText[kModelLineCount];

#endif  // VEKORV_MODEL_MODEL_TEXT_H_
