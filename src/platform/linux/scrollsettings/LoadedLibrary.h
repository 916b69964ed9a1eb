// Libraries the scroll settings need only on some desktops (GIO on GNOME, XInput on X11),
// loaded at their first use instead of linked, so that the app maps them only where they
// serve. The headers give the types; each symbol comes from the library by its name.
//
//   #define MY_SYMBOLS(X) X(first_function) X(second_function)
//   STILLHAND_LOADED_LIBRARY(MyLibrary, "libmy.so.1", MY_SYMBOLS)
//
// declares `struct MyLibrary` with a member per symbol, typed as a pointer to it, and
// `const MyLibrary* MyLibrary::get()`: loaded once and kept; null where the library or one of
// the symbols is missing.
#pragma once

#include <dlfcn.h>

#define STILLHAND_LOADED_MEMBER(name) decltype(&::name) name = nullptr;
#define STILLHAND_LOADED_RESOLVE(name)                                         \
  symbols.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && symbols.name != nullptr;

#define STILLHAND_LOADED_LIBRARY(Type, soname, SYMBOLS)          \
  struct Type {                                                  \
    SYMBOLS(STILLHAND_LOADED_MEMBER)                             \
    static const Type* get() {                                   \
      static const Type* const loaded = []() -> const Type* {    \
        void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); \
        if (!library) return nullptr;                            \
        static Type symbols;                                     \
        bool complete = true;                                    \
        SYMBOLS(STILLHAND_LOADED_RESOLVE)                        \
        return complete ? &symbols : nullptr;                    \
      }();                                                       \
      return loaded;                                             \
    }                                                            \
  };
