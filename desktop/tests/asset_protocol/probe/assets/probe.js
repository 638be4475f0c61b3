// Reports what the page could do under the served policy and types, in the title.
const result = {
  module: true,
  inline: document.documentElement.dataset.inline ?? "blocked",
};
try {
  result.eval = String(eval("1 + 1"));
} catch (e) {
  result.eval = e.name;
}
const injected = document.createElement("script");
injected.textContent = "document.documentElement.dataset.injected = 'ran';";
document.head.append(injected);
result.injected = document.documentElement.dataset.injected ?? "blocked";
if (document.readyState !== "complete") {
  await new Promise((resolve) => addEventListener("load", resolve, { once: true }));
}
result.style = getComputedStyle(document.body).getPropertyValue("--probe").trim();
try {
  const { instance } = await WebAssembly.instantiateStreaming(fetch("/assets/empty.wasm"));
  result.wasm = typeof instance;
} catch (e) {
  result.wasm = e.name + ": " + e.message;
}
const json = await fetch("/assets/data.json");
result.json = json.headers.get("content-type") + " " + (await json.json()).ok;
const fallback = await fetch("/no-such-page");
result.fallback = fallback.status + " " + fallback.headers.get("content-type");
document.title = JSON.stringify(result);
