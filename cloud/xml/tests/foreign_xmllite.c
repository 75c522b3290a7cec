/* A stand-in xmllite.dll that the reader must never load: a file of that
   name in the working folder. Every entry point the reader looks up fails,
   so a reader that loaded it parses nothing. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI CreateXmlReader(const void* riid, void** reader, void* malloc) {
  (void)riid;
  (void)malloc;
  if (reader != NULL) *reader = NULL;
  return E_FAIL;
}

__declspec(dllexport) HRESULT WINAPI CreateXmlReaderInputWithEncodingName(void* stream, void* malloc,
                                                                          const wchar_t* encoding, BOOL hint,
                                                                          const wchar_t* base, void** input) {
  (void)stream;
  (void)malloc;
  (void)encoding;
  (void)hint;
  (void)base;
  if (input != NULL) *input = NULL;
  return E_FAIL;
}
