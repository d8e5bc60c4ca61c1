// Page behaviour shared by every page.
"use strict";

// Inside the desktop window outside links open in the system's browser or
// mail program; in an ordinary browser they open as usual.
function nellaFinestra() {
  return typeof window.NativeApi !== "undefined";
}

document.addEventListener("click", (evento) => {
  const link = evento.target.closest("a[data-esterno]");
  if (!link || !nellaFinestra()) return;
  evento.preventDefault();
  const url = new URL(document.body.dataset.urlApri, window.location.origin);
  url.searchParams.set("url", link.getAttribute("href"));
  fetch(url, { headers: { Accept: "application/json" } }).catch(() => {});
});
