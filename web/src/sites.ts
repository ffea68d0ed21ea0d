// The two fixed web origins the pages open and name: the dictation service's web pages (dashboard,
// billing, team, terms, privacy) and the product web site (home page and /login). They are fixed at
// build time, never taken from the api_base_url setting.
declare const __SAYO_WEB_ORIGIN__: string;
declare const __SAYO_SITE_ORIGIN__: string;

export const SERVICE_ORIGIN: string = __SAYO_WEB_ORIGIN__;
export const SITE_ORIGIN: string = __SAYO_SITE_ORIGIN__;

export function domainOf(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

export const SERVICE_DOMAIN = domainOf(SERVICE_ORIGIN);
export const SITE_DOMAIN = domainOf(SITE_ORIGIN);
