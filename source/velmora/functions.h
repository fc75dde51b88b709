// Host functions the plugin calls; the host executable defines them and the
// dynamic loader binds them when the plugin is loaded.
#pragma once

#include "structs.h"

extern "C" {

typedef void (*xfunction_t)();

void Plugin_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Plugin_ScrAddFunction(const char* name, xfunction_t function);

ftRequest_t* Plugin_HTTP_MakeHttpRequest(const char* url, const char* method, const char* body, int bodyLength,
                                         const char* extraHeaders);
int Plugin_HTTP_SendReceiveData(ftRequest_t* request);
void Plugin_HTTP_FreeObj(ftRequest_t* request);

int Plugin_Scr_GetNumParam();
char* Plugin_Scr_GetString(unsigned int index);
int Plugin_Scr_GetInt(unsigned int index);
int Plugin_Scr_GetEntity(unsigned int index);
int Scr_GetFunc(unsigned int index);

void Plugin_Scr_AddInt(int value);
void Plugin_Scr_AddFloat(float value);
void Plugin_Scr_AddString(const char* text);
void Scr_AddString(const char* text);
void Plugin_Scr_AddUndefined();

short Scr_ExecThread(int function, unsigned int paramCount);
short Scr_ExecEntThread(int entity, int function, unsigned int paramCount);
void Scr_FreeThread(short threadId);

}  // extern "C"
