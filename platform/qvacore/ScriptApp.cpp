#include "qvacore/ScriptApp.h"

#include "qvacore/Bytes.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <lua.hpp>

#include <cmath>
#include <cstdio>

namespace QvaCore {

void CApp::SetProperty(const wxString& name, const wxString& value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string key = ToBytes(name);
    m_numbers.erase(key);
    m_texts[key] = ToUtf8(value);
}

void CApp::SetProperty(const wxString& name, double value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string key = ToBytes(name);
    m_texts.erase(key);
    m_numbers[key] = value;
}

bool CApp::GetTextProperty(const wxString& name, std::string& value) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string key = ToBytes(name);
    auto t = m_texts.find(key);
    if (t != m_texts.end()) {
        value = t->second;
        return true;
    }
    auto n = m_numbers.find(key);
    if (n == m_numbers.end())
        return false;
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", n->second);
    value = buf;
    return true;
}

bool CApp::GetNumberProperty(const wxString& name, double& value) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto n = m_numbers.find(ToBytes(name));
    if (n == m_numbers.end())
        return false;
    value = n->second;
    return true;
}

bool CApp::HasProperty(const wxString& name) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string key = ToBytes(name);
    return m_texts.count(key) != 0 || m_numbers.count(key) != 0;
}

void CApp::ConfigSet(const std::string& utf8)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_config = utf8;
}

std::string CApp::ConfigGet() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_config;
}

namespace {

char kThreadKey; // registry key of the running CLuaThread
char kAppKey;    // registry key of its CApp

template <typename T> T* FromRegistry(lua_State* L, const char* key)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    T* p = static_cast<T*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return p;
}

int LuaGet(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    CApp* app = FromRegistry<CApp>(L, &kAppKey);
    double number;
    std::string text;
    if (app != nullptr && app->GetNumberProperty(wxString::FromUTF8(name), number)) {
        if (std::floor(number) == number && std::fabs(number) < 9.0e15)
            lua_pushinteger(L, static_cast<lua_Integer>(number));
        else
            lua_pushnumber(L, number);
    } else if (app != nullptr && app->GetTextProperty(wxString::FromUTF8(name), text)) {
        lua_pushlstring(L, text.data(), text.size());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int LuaConfig(lua_State* L)
{
    CApp* app = FromRegistry<CApp>(L, &kAppKey);
    std::string text = app != nullptr ? app->ConfigGet() : std::string();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int LuaTestDestroy(lua_State* L)
{
    lua_Integer ms = luaL_optinteger(L, 1, 0);
    if (ms < 0)
        ms = 0;
    if (ms > 60000)
        ms = 60000;
    CRunnable* self = FromRegistry<CRunnable>(L, &kThreadKey);
    lua_pushboolean(L, self == nullptr || self->TestDestroy(static_cast<uint32_t>(ms)));
    return 1;
}

int LuaTrace(lua_State* L)
{
    size_t len = 0;
    const char* text = luaL_checklstring(L, 1, &len);
    if (LogTraceIsEnabled("Lua"))
        LogTraceText("Lua", FromBytes(text, len));
    return 0;
}

// Every 1000 instructions: leave with an error once the host asked to stop.
void StopHook(lua_State* L, lua_Debug*)
{
    CRunnable* self = FromRegistry<CRunnable>(L, &kThreadKey);
    if (self != nullptr && (self->isExitRequested() || CRunnable::IsTerminateFlagSet()))
        luaL_error(L, "stopped by the host");
}

} // namespace

CLuaThread::CLuaThread(const wxString& script, const wxString& threadName, CApp* app)
    : m_script(script), m_name(threadName), m_app(app)
{
}

wxString CLuaThread::GetError() const
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_error;
}

void CLuaThread::OnRun()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        std::lock_guard<std::mutex> hold(m_errorLock);
        m_error = "cannot create a Lua state";
        wxLogWarning("%s: %s", m_name, m_error);
        return;
    }
    luaL_openlibs(L);
    lua_pushlightuserdata(L, static_cast<CRunnable*>(this));
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kThreadKey);
    lua_pushlightuserdata(L, m_app);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kAppKey);
    static const luaL_Reg functions[] = {
        {"get", LuaGet}, {"config", LuaConfig}, {"testDestroy", LuaTestDestroy}, {"trace", LuaTrace}, {nullptr, nullptr}};
    luaL_newlib(L, functions);
    lua_setglobal(L, "app");
    lua_sethook(L, StopHook, LUA_MASKCOUNT, 1000);

    std::string chunk = ToUtf8(m_script);
    std::string chunkName = "=" + ToBytes(m_name);
    int rc = luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName.c_str());
    if (rc == LUA_OK)
        rc = lua_pcall(L, 0, 0, 0);
    if (rc == LUA_OK) {
        m_succeeded = true;
        LogTrace("Lua", "%s: script ended", m_name);
    } else {
        size_t len = 0;
        const char* msg = lua_tolstring(L, -1, &len);
        wxString text = msg != nullptr ? FromBytes(msg, len) : wxString("(error object is not a string)");
        {
            std::lock_guard<std::mutex> hold(m_errorLock);
            m_error = text;
        }
        LogTrace("Lua", "%s: script failed: %s", m_name, text);
        if (!isExitRequested() && !CRunnable::IsTerminateFlagSet())
            wxLogWarning("%s: script failed: %s", m_name, text);
    }
    lua_close(L);
}

} // namespace QvaCore
