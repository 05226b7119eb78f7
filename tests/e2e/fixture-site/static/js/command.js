export async function invoke(cmd, args = {}, options) {
  return window.__TAVRINHOLM_INVOKE__(cmd, args, options);
}
