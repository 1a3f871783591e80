import DOMPurify from 'dompurify';

// The policy is third-party HTML shown in pages that hold the bridge and the access token: no script
// may run, and nothing may move the window off its pages (a form's submit, an image map's area, a base
// that rebases the links, a meta refresh, a frame). Links (opened outside) and formatting stay.
const POLICY_HTML = {
  FORBID_TAGS: ['form', 'area', 'map', 'base', 'meta', 'iframe', 'frame', 'frameset', 'object', 'embed', 'link'],
  FORBID_ATTR: ['action', 'formaction', 'target', 'ping'],
};

/** The policy's HTML as the viewer may show it. */
export const sanitisePolicyHtml = (html: string): string => DOMPurify.sanitize(html, POLICY_HTML);
