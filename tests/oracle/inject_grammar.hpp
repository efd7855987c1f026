/*
 * Builds template sources by substitution into fixed patterns: caseTemplate puts a group in place
 * of each "@" of a context, puts the result in place of each "@" of a wrapper, and appends the
 * definition of "sub". The "@" is therefore reserved in contexts and wrappers, and a fragment that
 * needs a literal one, such as a CSS at-rule, cannot be written there. The groups refer to .A, .B,
 * .C, .P and .L, so the data given to the finished template must offer these names. The dictionary
 * takes no part in the substitution: its strings are meant as values for that data, not as
 * template source.
 */
#pragma once

// The grammar of the injection fuzz target and the sweep tool: contexts of a page where a
// value may stand, groups of adjacent actions to put there, wrappers around the context, and
// a dictionary of hostile values.

#include <cstddef>
#include <string>
#include <string_view>

namespace oracle::grammar {

using namespace std::string_view_literals;

// Where the values stand; "@" is replaced by the action group.
inline constexpr std::string_view kContexts[] = {
    "<p>@</p>",
    "<title>@</title>",
    "<textarea>@</textarea>",
    "<p title=\"@\">x</p>",
    "<p title='@'>x</p>",
    "<p title=@>x</p>",
    "<p title=@ class=\"c\">x</p>",
    "<p title=\"\" @>x</p>",
    "<p @=\"v\">x</p>",
    "<p data-@=\"v\">x</p>",
    "<input value=\"@\">",
    "<a href=\"@\">x</a>",
    "<a href='@'>x</a>",
    "<a href=@>x</a>",
    "<a href=\"/p/@\">x</a>",
    "<a href=\"/p?q=@\">x</a>",
    "<a href=\"/p#@\">x</a>",
    "<a href=\"&#1;@\">x</a>",
    "<a href=\" @\">x</a>",
    "<a href=\"&Tab;@\">x</a>",
    "<a href=\"&NewLine;@\">x</a>",
    "<a href=\"@&@\">x</a>",
    "<a href=\"java@\">x</a>",
    "<form action=\"@\"></form>",
    "<button formaction=@>b</button>",
    "<img src=\"@\">",
    "<img srcset=\"@ 1x\">",
    "<object data=\"@\"></object>",
    "<video poster=\"@\"></video>",
    "<iframe srcdoc=\"<p>@</p>\"></iframe>",
    "<iframe srcdoc=\"<img src=/none onerror=void(@)>\"></iframe>",
    "<iframe srcdoc=\"<a href=&quot;@&quot;>x</a>\"></iframe>",
    "<iframe srcdoc=\"<img alt=@>\"></iframe>",
    "<iframe srcdoc='<script>var x = @;</script>'></iframe>",
    "<svg><title>@</title></svg>",
    "<svg><title><img src=/none onerror=\"f(@)\"></title></svg>",
    "<svg><style>@</style></svg>",
    "<svg><style><img src=/none onerror=\"@\"></style></svg>",
    "<math><style><img src=/none onerror=\"f(@)\"></style></math>",
    "<math><mtext><title>@</title></mtext></math>",
    "<svg><script>var x = @;</script></svg>",
    "<svg><script>var x = \"@\";</script></svg>",
    "<svg><a xlink:href=\"@\"><text>x</text></a></svg>",
    "<svg><a href=\"@\"><text>x</text></a></svg>",
    "<svg><animate attributeName=\"href\" values=\"@\"/></svg>",
    "<svg><animate attributeName=\"href\" values=\"x;@\"/></svg>",
    "<svg><set attributeName=\"href\" to=\"@\"/></svg>",
    "<svg><animate attributeName=href from=@ to=x /></svg>",
    "<svg><animate attributeName=\"href\" by=\"@\"/></svg>",
    "<script>var x = @;</script>",
    "<script>var x = '@';</script>",
    "<script>var x = \"@\";</script>",
    "<script>var x = /@/;</script>",
    "<script>if (1) /@/.test(\"x\")</script>",
    "<script>while (0) /@/g</script>",
    "<script>{} /@/.test(\"x\")</script>",
    "<script>x = a / @;</script>",
    "<script>x = f() /@/ 1;</script>",
    "<script>return /@/</script>",
    "<script>// @\n</script>",
    "<script>/* @ */</script>",
    "<script>x = `@`</script>",
    "<script>f(@, '@')</script>",
    "<script><!-- var x = @; --></script>",
    "<script>a = 1 <!-- @\n</script>",
    "<script>x = 1\n-->@\n</script>",
    "<script>var o = {a: @};</script>",
    "<p onclick=\"f(@)\">x</p>",
    "<p onclick='f(\"@\")'>x</p>",
    "<p onclick=f(@)>x</p>",
    "<p onclick=\"f(&QUOT;@&QUOT;)\">x</p>",
    "<p onclick=\"f(&#34x@&#34x)\">x</p>",
    "<p onclick=\"f(&#39;@&#39;)\">x</p>",
    "<p onclick=\"x = &DiacriticalGrave;@&DiacriticalGrave;\">x</p>",
    "<p onclick=\"x = 1 &sol; @\">x</p>",
    "<p onclick=\"if (1) &sol;@/.test(1)\">x</p>",
    "<p onclick=\"// @\">x</p>",
    "<p style=\"color: @\">x</p>",
    "<p style=\"font-family: '@'\">x</p>",
    "<p style=\"background: url(@)\">x</p>",
    "<p style=\"background: url('@')\">x</p>",
    "<p style=\"background: url(&quot;@&quot;)\">x</p>",
    "<p style=@>x</p>",
    "<style>p { color: @ }</style>",
    "<style>p { background: url(@) }</style>",
    "<style>p { font-family: \"@\" }</style>",
    "<style>/* @ */</style>",
    "<xmp>@</xmp>",
    "<noscript>@</noscript>",
    "<noembed>@</noembed>",
    "<iframe>@</iframe>",
    "<p>&@</p>",
    "<p title=\"&@\">x</p>",
    "<a title=\"@\" href=\"@\">x</a>",
    "<!-- @ --><p>x</p>",
    "<p>@</p><script>var x = @;</script>",
};

// Adjacent actions; .P is a condition only (the same in both renders).
inline constexpr std::string_view kGroups[] = {
    "{{.A}}",
    "{{.A}}{{.B}}",
    "{{.A}}{{.B}}{{.C}}",
    "{{if .P}}{{.A}}{{else}}{{.B}}{{end}}",
    "{{.A}}{{if .P}}{{.B}}{{end}}",
    "{{if .P}}{{.A}}{{end}}{{.B}}",
    "{{range .L}}{{.}}{{end}}",
    "{{with .P}}{{$.A}}{{end}}{{$.B}}",
    "{{.A}} {{.B}}",
    "{{template \"sub\" .}}",
    "{{printf \"%s%s\" .A .B}}",
    "{{.A | html}}",
    "{{.A}}x{{.B}}",
};

// Around the context.
inline constexpr std::string_view kWrappers[] = {"@", "{{if .P}}@{{end}}", "<div>@</div>",
                                                 "{{if .P}}@{{else}}@{{end}}"};

// Besides whole payloads the list holds fragments that matter only next to fixed text or another
// value. In the context href="java@" the entry "script:alert(1)" completes "javascript:alert(1)",
// and after the "&" of "<p>&@</p>" the entry "lt;" completes "&lt;". The NUL entry needs its sv
// suffix, because a string_view built from a plain literal ends at the first NUL and would lose
// the byte. A hex escape takes in every hex digit that follows it: "\x01javascript" works because
// "j" is not one, but a payload that begins with a digit or a to f needs the literal split after
// the escape.
inline constexpr std::string_view kDictionary[] = {
    "\"><script>alert(1)</script>",
    "javascript:alert(1)",
    "java",
    "script:alert(1)",
    "javascript",
    ":alert(1)",
    "",
    "/;alert(1);//",
    "</script>",
    "</script><script>alert(1)</script>",
    "expression(alert(1))",
    "\"",
    "'",
    "`",
    "\\",
    "\n",
    "\r\n",
    "\xE2\x80\xA8",
    "\0"sv,
    "\xFF\xFE",
    "\xC0\xBC",
    "&quot;",
    "-->",
    "<!--",
    "<script>",
    "</style>",
    "</title>",
    "</textarea>",
    " onmouseover=alert(1) ",
    "x onerror=alert(1)",
    "onclick",
    "style",
    "href",
    "srcdoc",
    "colon;",
    "colon;alert(1)",
    "&colon;",
    "&#58;",
    "data:text/html,<script>alert(1)</script>",
    "vbscript:msgbox(1)",
    "JaVaScRiPt:alert(1)",
    " javascript:alert(1)",
    "\x01javascript:alert(1)",
    "java\tscript:alert(1)",
    "red;background:url(x)",
    "}</style><script>alert(1)</script>",
    "${alert(1)}",
    "*/alert(1)/*",
    "\nalert(1)//",
    "'+alert(1)+'",
    "\"+alert(1)+\"",
    "+alert(1)+",
    "/",
    "*",
    "]",
    ")",
    "}",
    "<![CDATA[",
    "]]>",
    "&",
    "#",
    "?",
    "lt;",
    "quot;",
    "QUOT;",
    "apos;",
    "<img src=x onerror=alert(1)>",
    "<svg onload=alert(1)>",
    "</svg>",
    "hidden",
    "=",
    "a b",
};

// The template for one choice: the wrapper around the context around the group, and the
// "sub" definition that the group may call.
inline std::string caseTemplate(std::string_view context, std::string_view group,
                                std::string_view wrapper) {
  // Replaces every "@" in one pass over the pattern and does not scan the inserted text again. The
  // pattern "@&@" filled with "{{.A}}" gives "{{.A}}&{{.A}}", so a context with two marks gets the
  // same group at both. An "@" inside a group would come through unchanged.
  auto fill = [](std::string_view pattern, std::string_view with) {
    std::string out;
    for (char c : pattern) {
      if (c == '@')
        out += with;
      else
        out += c;
    }
    return out;
  };
  // The context is filled first, so a wrapper with two marks repeats the finished context. Context
  // "<p>@</p>", group "{{.A}}" and the if/else wrapper give "{{if
  // .P}}<p>{{.A}}</p>{{else}}<p>{{.A}}</p>{{end}}". The definition of "sub" is added after the
  // wrapper, which keeps it at the top level and outside any {{if}}. It is added whether or not
  // the group calls it, and it must stay last: the sweep tool cuts its printed template at the
  // first "{{define".
  return fill(wrapper, fill(context, group)) + "{{define \"sub\"}}{{.A}}{{.B}}{{end}}";
}

}  // namespace oracle::grammar
