// Product facts shown by the frame. The support address is the one place to change it.
export const APP_NAME = 'Brisvane';
export const APP_TAGLINE = 'Clean. Fast. Secure.';
export const APP_VERSION = '1.0.0';
export const SUPPORT_EMAIL = 'support@brisvane.app';
