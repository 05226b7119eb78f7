declare module 'virtual:brand-logo' {
  const url: string;
  export default url;
}
