#include "app/bridge_script.h"

namespace velaro::app {

// window.pywebview for the site's pages, on top of window.__VLN_IPC__. The
// interface is looked up at each call: the shell may define it after this runs.
// A plain-http page of the site never gets it (the gate would refuse it every
// command), so it hears the gate's text rather than one that invites a retry.
const std::string_view kBridgeScript = R"JS((function(){'use strict';
if(window.__VLN_BRIDGE__)return;
var hosts=__VLN_HOSTS__;
var host=String(location.hostname||'').toLowerCase();
if(hosts.indexOf(host)<0)return;
window.__VLN_BRIDGE__=1;
function s(v){return v==null?'':String(v);}
function abs(v){var t=s(v);if(t==='')return '';try{return new URL(t,location.href).href;}catch(e){return t;}}
function count(v){var n=parseInt(s(v),10);if(isNaN(n))n=0;return Math.min(99999,Math.max(0,n));}
function orName(v){var t=s(v);return t===''?'Velaro':t;}
function fail(r){
if(r instanceof Error)return r;
if(typeof r==='string')return new Error(r);
if(r!=null&&r.message!=null&&r.message!=='')return new Error(String(r.message));
return new Error('Lỗi không xác định');
}
function inv(name,args){
var ipc=window.__VLN_IPC__;
if(!ipc||typeof ipc.invoke!=='function')return Promise.reject(new Error(location.protocol==='https:'?'Cầu nối Velaro chưa sẵn sàng.':'Command '+name+' not allowed by ACL'));
var p;
try{p=Promise.resolve(ipc.invoke(name,args||{}));}catch(e){p=Promise.reject(e);}
return p.then(function(v){return v;},function(r){throw fail(r);});
}
var api={
info:function(){return inv('info');},
settings_get:function(){return inv('settings_get');},
settings_set:function(o){return inv('settings_set',{patch:(o!==null&&typeof o==='object')?o:{}});},
open_window:function(url,title){return inv('open_window',{url:abs(url),title:orName(title)});},
open_external:function(url){return inv('open_external',{url:abs(url)});},
open_path:function(p){return inv('open_path',{path:s(p)});},
notify:function(t,b){return inv('notify',{title:orName(t),body:s(b)});},
download:function(url,name,sub){return inv('download',{url:abs(url),name:s(name),sub:s(sub)});},
dl_status:function(){return inv('dl_status');},
dl_reveal:function(id){return inv('dl_reveal',{id:s(id)});},
pick_folder:function(){return inv('pick_folder');},
set_badge:function(n){return inv('set_badge',{n:count(n)});},
print:function(){return inv('print_window');}
};
try{Object.freeze(api);}catch(e){}
window.pywebview={api:api,platform:'velaro',token:''};
function ready(){try{window.dispatchEvent(new Event('pywebviewready'));}catch(e){}}
if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',ready,{once:true});
else setTimeout(ready,0);
})();)JS";

}  // namespace velaro::app
